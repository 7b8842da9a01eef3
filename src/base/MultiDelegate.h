#pragma once
// One delegate slot that feeds several listeners. MultiDelegateOC<I> stands in for a single
// delegate of interface I and relays each call to an ordered list of weakly held delegates: it
// never keeps a listener alive, and a listener that goes away simply stops receiving calls.
//
// A listener "implements" a call when it derives from the interface that declares it: relay
// through a sub-interface (invoke(&OptionalPart::method, ...)) and only the delegates that derive
// from OptionalPart receive it (OptionalPart may be a separate interface the delegate also adopts).
//
//   MultiDelegateOC<VideoSink> fanOut;
//   fanOut.addDelegate(connectionA);
//   fanOut.invoke(&VideoSink::didEncodeFrame, frame);      // every live delegate, in order
//   int n = fanOut.invoke(&VideoSink::pendingWrites);      // the last non-zero answer
//
// Edits take a recursive lock; a relay works on a snapshot taken under the lock and makes its
// calls outside it, on the caller's thread, so a capture thread can relay while the main thread
// adds and removes listeners. A delegate removed during a relay may still get that one call.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace quorix {

// Raised when a call finds no delegate that takes it and the forwarder is not silent.
class UnrecognizedDelegateMessage : public std::logic_error {
public:
    UnrecognizedDelegateMessage() : std::logic_error("no delegate takes this message") {}
};

template <class I>
class MultiDelegateOC {
public:
    using Delegate = std::shared_ptr<I>;

    // Appends the delegate; one already in the list stays where it is.
    void addDelegate(const Delegate& delegate) { addDelegate(delegate, false, nullptr); }
    void addDelegateBefore(const Delegate& delegate, const Delegate& other) { addDelegate(delegate, true, other); }
    void addDelegateAfter(const Delegate& delegate, const Delegate& other) { addDelegate(delegate, false, other); }

    // Adds (or, with an anchor, moves) the delegate before or after `other`. An anchor that is null
    // or not in the list counts as none: a new delegate is appended, a known one stays put.
    void addDelegate(const Delegate& delegate, bool before, const Delegate& other)
    {
        if (!delegate)
            return;
        std::lock_guard lock(mutex_);
        if (other && other.get() == delegate.get())
            return; // before or after itself: nothing changes
        const auto self = indexOf(delegate.get());
        auto anchor = other ? indexOf(other.get()) : npos;
        if (self != npos) {
            if (anchor == npos)
                return;
            entries_.erase(entries_.begin() + std::ptrdiff_t(self));
            anchor = indexOf(other.get());
        } else if (anchor == npos) {
            entries_.push_back(delegate);
            return;
        }
        const size_t at = std::min(before ? anchor : anchor + 1, entries_.size());
        entries_.insert(entries_.begin() + std::ptrdiff_t(at), std::weak_ptr<I>(delegate));
    }

    void removeDelegate(const I* delegate)
    {
        std::lock_guard lock(mutex_);
        if (const auto at = indexOf(delegate); at != npos)
            entries_.erase(entries_.begin() + std::ptrdiff_t(at));
    }
    void removeDelegate(const Delegate& delegate) { removeDelegate(delegate.get()); }

    void removeAllDelegates()
    {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

    // The live delegate equal to the given one, or null (also for a null argument).
    Delegate findDelegateObjectByDelegate(const I* delegate) const
    {
        if (!delegate)
            return nullptr;
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if (auto d = e.lock(); d && d.get() == delegate)
                return d;
        return nullptr;
    }

    // Drops the entries whose delegate is gone.
    void tw_private_compact()
    {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [](const std::weak_ptr<I>& e) { return e.expired(); });
    }

    // The list as it stands, dead entries included (they read as null).
    std::vector<std::weak_ptr<I>> delegates() const
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }

    // The live delegates, in order.
    std::vector<Delegate> liveDelegates() const
    {
        std::vector<Delegate> live;
        for (const auto& e : delegates())
            if (auto d = e.lock())
                live.push_back(std::move(d));
        return live;
    }

    bool silentWhenEmpty() const { return silentWhenEmpty_; }
    void setSilentWhenEmpty(bool silent) { silentWhenEmpty_ = silent; }

    // Whether a live delegate takes calls of interface T. Drops dead entries first.
    template <class T = I>
    bool respondsTo()
    {
        tw_private_compact();
        for (const auto& d : liveDelegates())
            if (cast<T>(d.get()))
                return true;
        return false;
    }

    // Relays the call to every live delegate that derives from T, in list order. A call with a
    // result returns the last non-zero (non-default) answer, or the default when all were zero.
    template <class T, class R, class... Params, class... Args>
    R invoke(R (T::*method)(Params...), Args&&... args)
    {
        static_assert(std::is_polymorphic_v<I>, "delegate interfaces have virtual functions");
        bool taken = false;
        if constexpr (std::is_void_v<R>) {
            for (const auto& d : liveDelegates()) {
                if (T* target = cast<T>(d.get())) {
                    taken = true;
                    (target->*method)(args...);
                }
            }
            raiseIfUntaken(taken);
        } else {
            R result{};
            for (const auto& d : liveDelegates()) {
                if (T* target = cast<T>(d.get())) {
                    taken = true;
                    R r = (target->*method)(args...);
                    if (!(r == R{}))
                        result = std::move(r);
                }
            }
            raiseIfUntaken(taken);
            return result;
        }
    }

private:
    static constexpr size_t npos = size_t(-1);

    template <class T>
    static T* cast(I* d)
    {
        if constexpr (std::is_same_v<T, I>)
            return d;
        else
            return dynamic_cast<T*>(d);
    }

    size_t indexOf(const I* delegate) const
    {
        for (size_t i = 0; i < entries_.size(); ++i)
            if (auto d = entries_[i].lock(); d && d.get() == delegate)
                return i;
        return npos;
    }

    void raiseIfUntaken(bool taken) const
    {
        if (!taken && !silentWhenEmpty_)
            throw UnrecognizedDelegateMessage();
    }

    mutable std::recursive_mutex mutex_;
    std::vector<std::weak_ptr<I>> entries_;
    std::atomic<bool> silentWhenEmpty_{true};
};

// Gives a class its own forwarder for delegates of interface I, made on first use.
template <class I>
class MultiDelegateOwner {
public:
    using Forwarder = MultiDelegateOC<I>;

    std::shared_ptr<Forwarder> multiDelegate() const
    {
        std::lock_guard lock(forwarderMutex_);
        if (!forwarder_)
            forwarder_ = std::make_shared<Forwarder>();
        return forwarder_;
    }
    void setMultiDelegate(std::shared_ptr<Forwarder> forwarder)
    {
        std::lock_guard lock(forwarderMutex_);
        forwarder_ = std::move(forwarder);
    }
    void addMultiDelegate(const std::shared_ptr<I>& d) { multiDelegate()->addDelegate(d); }
    void addDelegateBefore(const std::shared_ptr<I>& d, const std::shared_ptr<I>& other) { multiDelegate()->addDelegateBefore(d, other); }
    void addDelegateAfter(const std::shared_ptr<I>& d, const std::shared_ptr<I>& other) { multiDelegate()->addDelegateAfter(d, other); }
    void removeMultiDelegate(const std::shared_ptr<I>& d) { multiDelegate()->removeDelegate(d); }
    void removeAllDelegates() { multiDelegate()->removeAllDelegates(); }

private:
    mutable std::mutex forwarderMutex_;
    mutable std::shared_ptr<Forwarder> forwarder_;
};

} // namespace quorix

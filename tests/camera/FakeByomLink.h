#pragma once
// A scripted receiver for the camera-bridge controls: each request sent reaches `answer`, whose
// reply the next receive returns (or a time-out, or the receiver closing the connection).
#include "camera/ByomLink.h"
#include "camera/ByomState.h"
#include "platform/testing/FakeTiming.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quorix::camera::test {

struct FakeReceiver {
    enum class Answer { Reply, Silence, Close };
    struct Response {
        Answer kind = Answer::Silence;
        QByteArray bytes;
    };
    static Response reply(QByteArray bytes) { return {Answer::Reply, std::move(bytes)}; }
    static Response silence() { return {}; }
    static Response close() { return {Answer::Close, {}}; }

    std::mutex mutex;
    bool refuse = false;
    int connects = 0;
    QList<QByteArray> sent;
    std::function<Response(const QByteArray& request, int index)> answer;

    QList<QByteArray> sentCopy()
    {
        std::lock_guard lock(mutex);
        return sent;
    }
};

class FakeByomLink final : public ByomLink {
public:
    explicit FakeByomLink(std::shared_ptr<FakeReceiver> receiver) : receiver_(std::move(receiver)) {}

    bool connect(const QString&, uint16_t, std::chrono::milliseconds) override
    {
        std::lock_guard lock(receiver_->mutex);
        ++receiver_->connects;
        open_ = !receiver_->refuse && !interrupted_;
        return open_;
    }
    bool send(const QByteArray& bytes, std::chrono::milliseconds) override
    {
        if (!open_ || interrupted_)
            return false;
        if (peerClosed_)
            return true; // as on a socket whose peer has closed: the bytes go nowhere
        std::function<FakeReceiver::Response(const QByteArray&, int)> answer;
        int index;
        {
            std::lock_guard lock(receiver_->mutex);
            receiver_->sent << bytes;
            index = int(receiver_->sent.size()) - 1;
            answer = receiver_->answer;
        }
        pending_ = answer ? answer(bytes, index) : FakeReceiver::silence();
        return true;
    }
    Read receive(QByteArray& out, int maxBytes, std::chrono::milliseconds) override
    {
        out.clear();
        if (!open_ || interrupted_)
            return Read::Error;
        if (peerClosed_)
            return Read::Closed;
        if (!pending_)
            return Read::Timeout;
        const auto response = *pending_;
        pending_.reset();
        switch (response.kind) {
        case FakeReceiver::Answer::Reply:
            out = response.bytes.left(maxBytes);
            return Read::Data;
        case FakeReceiver::Answer::Silence:
            return Read::Timeout;
        case FakeReceiver::Answer::Close:
            peerClosed_ = true; // like a socket: this end stays open until closed
            return Read::Closed;
        }
        return Read::Error;
    }
    void interrupt() override { interrupted_ = true; }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }

private:
    std::shared_ptr<FakeReceiver> receiver_;
    std::optional<FakeReceiver::Response> pending_;
    std::atomic<bool> open_{false}, interrupted_{false}, peerClosed_{false};
};

inline ByomLinkFactory fakeLinks(const std::shared_ptr<FakeReceiver>& receiver)
{
    return [receiver] { return std::make_unique<FakeByomLink>(receiver); };
}

// A reply of the new protocol with a JSON body.
inline QByteArray newReply(const QByteArray& body)
{
    return "RTSP/1.0 200 OK\r\nCSeq: 0\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The controls' own threads reach these conditions; the bound is for a hang.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    return quorix::test::waitUntil(pred, int(limit.count()));
}

// What a camera-bridge worker reported, in turn.
struct ByomReports {
    std::vector<ByomState> states;
    static void callback(ByomState state, void* context) { static_cast<ByomReports*>(context)->states.push_back(state); }
};

// A camera-bridge worker (the monitor, the control's thread) run on the test thread against a
// scripted receiver on a fake clock: each pause advances the clock, calls onPause with the number of
// pauses before it and, at the pauseLimit-th, ends the worker.
template <class Worker>
struct ByomWorkerBench {
    explicit ByomWorkerBench(int limit) : pauseLimit(limit) {}

    quorix::test::FakeTiming timing;
    std::shared_ptr<FakeReceiver> receiver = std::make_shared<FakeReceiver>();
    ByomReports reports;
    std::unique_ptr<Worker> worker;
    int pauses = 0;
    int pauseLimit;
    std::function<void(int)> onPause;

    // The worker's options: links to the receiver, the fake clock and the pause above.
    typename Worker::Options options()
    {
        typename Worker::Options options;
        options.makeLink = fakeLinks(receiver);
        options.clock = &timing.clock();
        options.pause = [this](std::chrono::milliseconds ms) {
            timing.clock().advance(ms);
            if (onPause)
                onPause(pauses);
            if (++pauses >= pauseLimit)
                worker->requestEnd();
        };
        return options;
    }
};

} // namespace quorix::camera::test

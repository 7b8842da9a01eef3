/*
 * Runs the worker of the new control, which connects, asks for server information and then sends
 * queued commands and heartbeats. Callers add to commands_ under listMutex_; the worker sends from
 * the front, one request and reply at a time. Replies go through parseResult into allowed_ and
 * available_, and by these runConnection holds commands back, sends them or ends the worker. After
 * a first successful connect a lost link is retried with growing waits, whereas a failed first
 * connect ends the worker with a report of connected 0.
 */
#include "camera/ByomThread.h"

#include "camera/QXLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace quorix::camera {
namespace {
constexpr const char* kTag = QXLog::kTagFacade;
}

ByomThread::ByomThread(const QString& address, ByomStateCallback callback, void* context, Options options)
    : address_(address.left(63)), callback_(callback), context_(context), options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : Clock::system())
{
    if (!options_.makeLink)
        options_.makeLink = makeTcpLink;
    byomLog().debug(QXLog::kTagOld, "***** byomControlType == 1 init *****");
}

ByomThread::~ByomThread()
{
    byomLog().debug(QXLog::kTagOld, "***** byomControlType == 1 release *****");
    stop();
}

void ByomThread::start()
{
    byomLog().debug(kTag, "ByomThread start.%p", static_cast<void*>(this));
    if (running_.load() || worker_.joinable())
        return;
    running_ = true;
    connectFailed_ = false;
    worker_ = std::thread([this] { threadFunc(); });
}

void ByomThread::stop()
{
    byomLog().debug(kTag, "ByomThread stop begin.%p", static_cast<void*>(this));
    requestEnd();
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
    {
        // Closed and freed after the join, because the worker sends and reads through link_
        // without holding linkMutex_.
        std::lock_guard lock(linkMutex_);
        if (link_)
            link_->close();
        link_.reset();
    }
    byomLog().debug(kTag, "ByomThread stop over.%p", static_cast<void*>(this));
}

void ByomThread::requestEnd()
{
    {
        std::lock_guard lock(stateMutex_);
        // Cleared before the interrupt, so that a worker whose call then fails finds the end
        // already asked for and does not retry.
        running_ = false;
    }
    wakeUp_.notify_all();
    std::lock_guard lock(linkMutex_);
    if (link_)
        link_->interrupt();
}

void ByomThread::runWorkerInPlace()
{
    running_ = true;
    threadFunc();
}

// ---- the facade's calls --------------------------------------------------------------------------

void ByomThread::enqueue(int32_t command)
{
    std::lock_guard lock(listMutex_);
    // A command waits at most once and moves to the end when asked again: start, stop, start
    // becomes stop, start, so the last wish is sent last.
    std::erase_if(commands_, [command](const Entry& e) { return e.value == command; });
    commands_.push_back({command, nextSeq_++});
}

void ByomThread::startCamera(int32_t width, int32_t height, int32_t fps)
{
    {
        // Stored before the command is queued, so the worker finds the values when it gets there.
        // Two starts made before that send one command with the newer values.
        std::lock_guard lock(listMutex_);
        values_.width = width;
        values_.height = height;
        values_.fps = fps;
    }
    enqueue(wire::kCameraStart);
}

void ByomThread::stopCamera() { enqueue(wire::kCameraStop); }

void ByomThread::startMicphone(int32_t sampleRate, int32_t channels)
{
    {
        std::lock_guard lock(listMutex_);
        values_.sampleRate = sampleRate;
        values_.channels = channels;
    }
    enqueue(wire::kMicStart);
}

void ByomThread::stopMicphone() { enqueue(wire::kMicStop); }
void ByomThread::quitByom() { enqueue(wire::kQuit); }

std::vector<int32_t> ByomThread::waitingCommands() const
{
    std::lock_guard lock(listMutex_);
    std::vector<int32_t> out;
    for (const Entry& e : commands_)
        out.push_back(e.value);
    return out;
}

// ---- the worker ----------------------------------------------------------------------------------

void ByomThread::pause(std::chrono::milliseconds duration)
{
    if (options_.pause) {
        options_.pause(duration);
        return;
    }
    std::unique_lock lock(stateMutex_);
    wakeUp_.wait_for(lock, duration, [this] { return !running_.load(); });
}

// Must be called with no lock of this class held: the callback takes the facade's mutex, and the
// facade holds that mutex while its calls take listMutex_. Taking them here in the opposite order
// could deadlock.
void ByomThread::report()
{
    if (callback_)
        callback_(reported_, context_);
}

// Called when a reply has been read and not on a mere connect, so a receiver that accepts and then
// closes still meets growing waits.
void ByomThread::conversationDone()
{
    lostWait_ = kShortWait;
    lossesInRow_ = 0;
    if (lossLinesLeftOut_ > 0)
        byomLog().error(kTag, "byom link works again (%d repeated error lines left out)", lossLinesLeftOut_);
    lossLinesLeftOut_ = 0;
    lossLinesLogged_.clear();
}

// Writes a line the first time it occurs since the last reply and counts the repeats. The
// formatted text is compared, so the same message with another number counts as new.
void ByomThread::lossLog(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (!lossLinesLogged_.insert(line).second) {
        ++lossLinesLeftOut_;
        return;
    }
    byomLog().error(kTag, "%s", line);
}

void ByomThread::threadFunc()
{
    byomLog().debug(kTag, "ByomThread Task this = %p", static_cast<void*>(this));
    connectFailed_ = false;
    while (running_.load()) {
        if (!connectOnce()) {
            if (!running_.load())
                break;
            // A failure before any successful connect ends the worker without a retry; later
            // failures go on to the growing wait below.
            if (!connectedOnce_) {
                byomLog().error(kTag, "byom socket connect failed!!!(%s)", address_.toLatin1().constData());
                // The receiver has no new control: the facade turns to the old one.
                connectFailed_ = true;
                reported_.connected = 0;
                report();
                pause(kShortWait);
                break;
            }
            lossLog("byom socket connect failed!!!(%s)", address_.toLatin1().constData());
        } else {
            const Round end = runConnection();
            {
                std::lock_guard lock(linkMutex_);
                if (link_)
                    link_->close();
            }
            if (end == Round::Refused || !running_.load())
                break;
        }
        // Lost or not reached: wait longer with each loss, until a request has its reply again.
        ++lossesInRow_;
        pause(lostWait_);
        // Doubled after use, so the first loss after a reply waits kShortWait, the next twice
        // that, and so on up to kMaxBackoff.
        lostWait_ = std::min(lostWait_ * 2, kMaxBackoff);
    }
    byomLog().debug(kTag, "ByomThread Task tid = %d exit.", static_cast<int>(::gettid()));
}

bool ByomThread::connectOnce()
{
    if (lossesInRow_ < 2)
        byomLog().debug(kTag, "byom socket connect begin(seqNum = %d)(isServerByomAlled = %d)", cseq_, allowed_.load());
    // What belongs to one connection starts afresh: with lastHeartbeat_ empty the first tick sends
    // at once, and permission may be asked again. allowed_ and available_ are kept, so with
    // allowed_ at 1 the commands go out after a reconnect without a new permission request, unless
    // a reply changes it.
    lastHeartbeat_.reset();
    heartbeatFailures_ = 0;
    permissionAsked_ = 0;
    cseq_ = 0;
    linkLost_ = false;
    ByomLink* link = nullptr;
    {
        std::lock_guard lock(linkMutex_);
        if (!running_.load())
            return false;
        link_ = options_.makeLink();
        link = link_.get();
    }
    return link && link->connect(address_, wire::kNewControlPort, kIoTimeout);
}

ByomThread::Round ByomThread::runConnection()
{
    connectedOnce_ = true;
    reported_.connected = 1;
    requeueStarts();
    // The result is not tested: a closed link sets linkLost_, which the loop looks at first, and a
    // link that keeps failing shows up in the heartbeat count.
    setupCommand(wire::kServerInfo);
    while (running_.load()) {
        if (linkLost_) {
            lossLog("byom socket closed by the receiver, reconnecting");
            return Round::Lost;
        }
        const int32_t allowed = allowed_.load();
        if (allowed < 0) {
            // Permission is asked when a camera is available and a start is waiting. Until the
            // answer comes, stops and quit stay in the list as well, while heartbeats go on and
            // their replies can carry the answer.
            if (available_.load() == 1) {
                const auto waiting = waitingCommands();
                if (std::ranges::find(waiting, wire::kCameraStart) != waiting.end() ||
                    std::ranges::find(waiting, wire::kMicStart) != waiting.end())
                    requestPermission();
            }
            heartBeatTick();
        } else if (allowed == 1) {
            // An unknown availability of -1 lets commands through; 0 alone holds them back.
            if (available_.load() != 0) {
                const int result = handleMessage();
                if (result == -1) {
                    lossLog("byom handle message failed!!!");
                    return Round::Lost;
                }
                if (result == 1)
                    continue;
                heartBeatTick();
            } else {
                byomLog().error(kTag, "byom camera is removed!!!!");
                // Repeated on each pass while available_ is 0. The list does not grow, since
                // requeueStarts replaces the entry it finds.
                requeueStarts();
                heartBeatTick();
            }
        } else {
            running_ = false;
            byomLog().error(kTag, "byom send request is refused!!!");
            return Round::Refused;
        }
        if (heartbeatFailures_ >= kHeartbeatFailuresToDrop) {
            lossLog("byom heartbeat timeout!!!");
            return Round::Lost;
        }
    }
    return Round::Lost;
}

void ByomThread::requeueStarts()
{
    std::lock_guard lock(listMutex_);
    // The marks are set when a start is about to be sent and cleared by a stop or, for the camera,
    // also by a quit.
    if (cameraMark_.load() == 1) {
        std::erase_if(commands_, [](const Entry& e) { return e.value == wire::kCameraStart; });
        commands_.push_back({wire::kCameraStart, nextSeq_++});
    }
    if (micMark_.load() == 1) {
        std::erase_if(commands_, [](const Entry& e) { return e.value == wire::kMicStart; });
        commands_.push_back({wire::kMicStart, nextSeq_++});
    }
}

int ByomThread::requestPermission()
{
    if (permissionAsked_ == 1)
        return permissionAsked_;
    const int result = setupCommand(wire::kPermission);
    if (result == -1)
        lossLog("byom do request failed!!!");
    else
        byomLog().error(kTag, "byom do request success");
    // Remembered for this connection, so a slow answer does not bring a request on every pass. A
    // failure leaves 0, and permission can be asked again.
    permissionAsked_ = result == 0 ? 1 : 0;
    return permissionAsked_;
}

int ByomThread::handleMessage()
{
    Entry oldest{};
    {
        std::lock_guard lock(listMutex_);
        if (commands_.empty())
            return 0;
        // Copied so that listMutex_ is free during the exchange, and callers adding commands need
        // not wait for the network.
        oldest = commands_.front();
    }
    if (setupCommand(oldest.value) != 0)
        return -1; // it stays first in the list and is sent again after the reconnect
    // Example: a start with seq 5 is being sent when startCamera is called again. enqueue removes
    // 5 and adds 6; the erase below then looks for 5, finds nothing, and 6 is sent in its turn.
    std::lock_guard lock(listMutex_);
    // Only the entry that was sent goes: the same command asked again meanwhile stays, behind the others.
    std::erase_if(commands_, [&](const Entry& e) { return e.seq == oldest.seq; });
    return 1;
}

// Either sends a heartbeat or waits a short while, which paces runConnection when there is nothing
// to send.
void ByomThread::heartBeatTick()
{
    const Clock::TimePoint now = clock_.now();
    if (lastHeartbeat_ && now - *lastHeartbeat_ < kHeartbeatInterval) {
        if (running_.load())
            pause(kShortWait);
        return;
    }
    if (!running_.load())
        return;
    const int result = heartBeat();
    lastHeartbeat_ = clock_.now();
    // Any result other than -1 sets the count back to 0, so it takes failures in a row to reach
    // the limit.
    heartbeatFailures_ = result == -1 ? heartbeatFailures_ + 1 : 0;
}

ByomLink::Read ByomThread::readReply(QByteArray& reply)
{
    wire::ReplyReader reader;
    // One deadline covers the whole reply, so a receiver that sends it in small pieces does not
    // get a full time-out for each piece.
    const Clock::TimePoint deadline = clock_.now() + kIoTimeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_.now());
        QByteArray chunk;
        const ByomLink::Read read = link_->receive(chunk, wire::kRequestBytes, std::max(left, std::chrono::milliseconds(0)));
        if (read == ByomLink::Read::Data) {
            if (!reader.append(chunk))
                return ByomLink::Read::Error;
            if (reader.isComplete())
                break;
            if (clock_.now() < deadline)
                continue;
        }
        // An incomplete reply at the deadline is still handed on. If the link closes or fails
        // midway, the partial bytes are dropped and that result is returned, as is a time-out with
        // nothing read.
        if (read == ByomLink::Read::Data || (read == ByomLink::Read::Timeout && !reader.bytes().isEmpty()))
            break; // what arrived in time is the reply
        return read;
    }
    reply = reader.bytes();
    return ByomLink::Read::Data;
}

int ByomThread::setupCommand(int32_t command)
{
    if (!link_ || !link_->isOpen()) {
        lossLog("Setup command socket error\n");
        return -1;
    }
    wire::StartValues values;
    {
        std::lock_guard lock(listMutex_);
        values = values_;
    }
    const char* name = wire::commandName(command);
    switch (command) {
    case wire::kCameraStart:
        // Set before the send, so a start lost together with the link is also brought back by
        // requeueStarts.
        cameraMark_ = 1;
        lossLog("Setup command = %s width = %d height=%d fps = %d\n", name, values.width, values.height, values.fps);
        break;
    case wire::kCameraStop:
    case wire::kQuit:
        cameraMark_ = 0;
        lossLog("Setup command = %s \n", name);
        break;
    case wire::kMicStart:
        micMark_ = 1;
        lossLog("Setup command = %s sample=%d channel=%d \n", name, values.sampleRate, values.channels);
        break;
    case wire::kMicStop:
        micMark_ = 0;
        lossLog("Setup command = %s \n", name);
        break;
    case wire::kServerInfo:
        lossLog("Setup command = %s", name);
        break;
    default:
        lossLog("Setup command = %s \n", name);
        break;
    }
    const QByteArray request = wire::setupRequest(address_, cseq_++, command, wire::commandBody(command, values));
    if (!link_->send(request, kIoTimeout)) {
        lossLog("SetupCommand send data error\n");
        return -1;
    }
    QByteArray reply;
    const ByomLink::Read read = readReply(reply);
    if (read != ByomLink::Read::Data) {
        // Needed where the caller ignores -1, as with the server information request:
        // runConnection then leaves on its next pass.
        if (read == ByomLink::Read::Closed)
            linkLost_ = true;
        lossLog("SetupCommand read data error = (%d),retry.\n", command);
        return -1;
    }
    conversationDone();
    parseResult(reply);
    // 0 means that a reply came, not that it was favourable; its content takes effect through
    // parseResult.
    return 0;
}

int ByomThread::heartBeat()
{
    if (!link_ || !link_->isOpen()) {
        lossLog("Setup option socket error\n");
        return -1;
    }
    if (!link_->send(wire::optionsRequest(address_, cseq_++), kIoTimeout)) {
        lossLog("ByomHeartBeat send data error\n");
        return -1;
    }
    QByteArray reply;
    switch (readReply(reply)) {
    case ByomLink::Read::Data:
        conversationDone();
        parseResult(reply);
        return 0;
    case ByomLink::Read::Timeout:
        return 0; // a receiver that is slow to answer keeps its link
    case ByomLink::Read::Closed:
        linkLost_ = true;
        // Not counted as a heartbeat failure, because linkLost_ already ends the connection.
        return 0;
    case ByomLink::Read::Error:
        break;
    }
    lossLog("ByomHeartBeat read data error\n");
    return -1;
}

void ByomThread::parseResult(const QByteArray& reply)
{
    if (reply.isEmpty())
        return;
    const wire::ReplyFacts facts = wire::parseReply(reply);
    // Starts from the current values, so a field missing from the reply, or a command text other
    // than the two below, leaves its state unchanged.
    int32_t allowed = allowed_.load();
    int32_t available = available_.load();
    // The values logged here are those from before this reply is applied.
    byomLog().error(kTag, "ByomParseResult\xEF\xBC\x9A [quene=%d] [allowed=%d][cameravalible=%d][bodylen=%d][%s]",
                    static_cast<int>(waitingCommands().size()), allowed, available, facts.bodyLength,
                    facts.text.constData());
    if (facts.jsonError)
        byomLog().error(kTag, "Json parse error!!");
    if (facts.rxCommand) {
        const QByteArray value = facts.rxCommand->toUtf8();
        if (value == "byom_rx_allow") {
            allowed = 1;
        } else if (value == "byom_rx_deny") {
            allowed = 0;
            byomLog().error(kTag, "==============here enter  byom_deny======");
        }
        byomLog().error(kTag, "value [%s] =  [%s]", "byom_rx_command", value.constData());
    }
    if (facts.available) {
        available = *facts.available;
        if (facts.availableAsString)
            byomLog().error(kTag, "value [%s] =  [%s] valiable=[%d]", "byom_tx_avalible",
                            facts.availableText.toUtf8().constData(), available);
    } else if (facts.availableUnknownType) {
        byomLog().error(kTag, "Json unknown type!![%s]", facts.text.constData());
    }
    allowed_ = allowed;
    available_ = available;
    // Compared with what was last reported, so a repeated answer is silent. With allowed -1 and
    // available 1 reported, a reply that allows makes it 1 and 1 and reports once; the next equal
    // reply reports nothing.
    if (allowed != reported_.allowed || available != reported_.available) {
        byomLog().debug(kTag,
                        "byomStateChanged ------ currentIsServerByomAlled = %d, currentAvaliable = %d,oldServerByomAlled = "
                        "%d,  oldAvaliable = %d",
                        allowed, available, reported_.allowed, reported_.available);
        reported_.allowed = allowed;
        reported_.available = available;
        report();
    }
}

} // namespace quorix::camera

/*
 * Wraps each kind of executor in one callable, so that post treats them all alike.
 */
#include "base/DelegateQueue.h"

namespace quorix::net {

DelegateQueue DelegateQueue::main()
{
    return DelegateQueue([](Task task) { dispatchMain(std::move(task)); });
}

DelegateQueue DelegateQueue::serial(std::shared_ptr<SerialQueue> queue)
{
    return DelegateQueue([queue = std::move(queue)](Task task) { queue->async(std::move(task)); });
}

DelegateQueue DelegateQueue::custom(Runner runner)
{
    return DelegateQueue(std::move(runner));
}

void DelegateQueue::post(Task task) const
{
    // A default-constructed queue has no runner and drops the task.
    if (runner_)
        runner_(std::move(task));
}

} // namespace quorix::net

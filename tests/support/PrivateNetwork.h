#pragma once
// Moves the test process into a network namespace of its own, with only loopback up, so that a
// receiver's fixed ports (51040, 51030, 52020) can be used on 127.0.0.1 without meeting anything
// else on the machine, and tests running side by side never meet each other. Needs root; call it
// before the first socket of the process is made (threads started later inherit the namespace).
namespace quorix::test {

// True once the process is in its own network namespace.
bool enterPrivateNetwork();

} // namespace quorix::test

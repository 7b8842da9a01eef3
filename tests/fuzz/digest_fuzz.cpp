// An Authorization header sent to the embedded receiver when it asks for a password: it is only
// ever accepted when it carries the right answer.
#include "FuzzInput.h"

#include "receiver/digest.h"

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace quorix::airplay;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quorix::fuzz::Input in(data, size);
    // The password reaches the check as a C string: a NUL would end it early, and "\0" + "x" would
    // then be the same password as "\0".
    std::string password(in.take(in.byte() % 16));
    password.erase(std::remove(password.begin(), password.end(), '\0'), password.end());
    const std::string authorization(in.rest());
    const char* realm = "raop";
    const char* nonce = "0123456789abcdef0123456789abcdef";
    const bool ok = httpdigest_check_authorization(realm, password.c_str(), nonce, "OPTIONS", "*", authorization.c_str());
    // Accepted only with the response for this password: the same header must fail for another.
    if (ok && httpdigest_check_authorization(realm, (password + "x").c_str(), nonce, "OPTIONS", "*", authorization.c_str()))
        std::abort();
    return 0;
}

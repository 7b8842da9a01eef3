// An Authorization header sent to the embedded receiver when it asks for a password: it is only
// ever accepted when it carries the right answer.
#include "FuzzInput.h"

#include "receiver/digest.h"

#include <cstdlib>
#include <string>

using namespace quorix::airplay;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quorix::fuzz::Input in(data, size);
    const std::string password(in.take(in.byte() % 16));
    const std::string authorization(in.rest());
    const char* realm = "raop";
    const char* nonce = "0123456789abcdef0123456789abcdef";
    const bool ok = httpdigest_check_authorization(realm, password.c_str(), nonce, "OPTIONS", "*", authorization.c_str());
    // Accepted only with the response for this password: the same header must fail for another.
    if (ok && httpdigest_check_authorization(realm, (password + "x").c_str(), nonce, "OPTIONS", "*", authorization.c_str()))
        std::abort();
    return 0;
}

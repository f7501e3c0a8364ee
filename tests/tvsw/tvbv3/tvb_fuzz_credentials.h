#pragma once

#include "tools/package-builder/credentials.h"

// The credentials of the container fuzzer's blocks; its seed corpus is enciphered with them too.
inline package_builder::Credentials const &tvb_fuzz_credentials()
{
    static package_builder::Credentials const credentials = [] {
        package_builder::Credentials made;
        made.label = "fuzz label";
        made.secret = "00000000_fuzzsecret";
        return made;
    }();
    return credentials;
}

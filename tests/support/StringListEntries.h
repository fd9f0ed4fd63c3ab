#pragma once

#include "platform/StringList.h"

#include <string>
#include <vector>

// A list's lines as a vector, which the test macros compare and print whole.
inline std::vector<std::string> Entries(const TStringList& List) {
    std::vector<std::string> Out;
    for (int I = 0; I < List.Count(); ++I) {
        Out.push_back(List[I]);
    }
    return Out;
}

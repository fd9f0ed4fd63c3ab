#pragma once

#include "platform/CodePage.h"

// Switches the process-wide code page for one test and puts the old one back.
class TCodePageGuard {
public:
    explicit TCodePageGuard(int CodePage) { SetAnsiCodePage(CodePage); }
    ~TCodePageGuard() { SetAnsiCodePage(FSaved); }
    TCodePageGuard(const TCodePageGuard&) = delete;
    TCodePageGuard& operator=(const TCodePageGuard&) = delete;

private:
    int FSaved{AnsiCodePage()};
};

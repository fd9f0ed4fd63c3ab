#pragma once

#include "core/URoot.h"
#include "platform/StringList.h"

#include <string>
#include <string_view>

// Named lists of text lines, one list per name, made the first time the name is asked for.
// The room owns its lists; a caller may change a list's lines but never frees it.
class TRoom : public TRoot {
public:
    TRoom() = default;
    ~TRoom() override;

    TRoom(const TRoom&) = delete;
    TRoom& operator=(const TRoom&) = delete;

    // The list of Name (compared without regard to letter case), created when missing;
    // nullptr for the empty name, which creates nothing.
    TStringList* GetList(std::string_view Name);
    // Frees every list; a list obtained before must not be used afterwards.
    void Clear();
    // Each list as "[" + name + "]", its lines and an empty line, all ended by CR LF.
    std::string ToString() const override;

private:
    static TStringList* ListOf(const TStringList& Lists, int Index) {
        return static_cast<TStringList*>(Lists.Objects(Index));
    }

    TStringList FLists;
};

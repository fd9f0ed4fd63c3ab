/*
 * Keeps each list as the object stored beside its name in FLists; GetList makes it on first
 * request, and Clear, which the destructor also runs, deletes the lists before dropping the names.
 */
#include "core/URoom.h"

#include <memory>

TRoom::~TRoom() {
    Clear();
}

TStringList* TRoom::GetList(std::string_view Name) {
    if (Name.empty()) {
        return nullptr;
    }
    const int index = FLists.IndexOf(Name);
    if (index >= 0) {
        return ListOf(FLists, index);
    }
    // The unique_ptr holds the list until AddObject returns, so an exception there frees it.
    auto list = std::make_unique<TStringList>();
    FLists.AddObject(std::string(Name), list.get());
    return list.release();
}

void TRoom::Clear() {
    for (int i = 0; i < FLists.Count(); ++i) {
        delete ListOf(FLists, i);
    }
    FLists.Clear();
}

std::string TRoom::ToString() const {
    std::string text;
    for (int i = 0; i < FLists.Count(); ++i) {
        text += '[';
        text += FLists[i];
        text += "]\r\n";
        text += ListOf(FLists, i)->Text();
        text += "\r\n";
    }
    return text;
}

// Lazy-loading values: an address as it stands, or the largest rendition a JSON value names.

#include "scan/ULazyValues.h"

#include "platform/StringList.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// The number a JSON key gives a rendition ("2x", "1024", "1600w", "320px"); 0 for a key that
// gives none.
double RenditionSize(const QString& Key) {
    // strtod needs a zero-terminated text, and End and Unit point into this copy, so it has to
    // outlive both.
    const std::string Text = Key.toStdString();
    char* End = nullptr;
    const double Value = std::strtod(Text.c_str(), &End);
    // End does not move for a key without a leading number, such as "url". The negated test also
    // turns away NaN, which strtod reads from "nan".
    if (End == Text.c_str() || !(Value > 0)) {
        return 0;
    }
    // What follows the number must be a known unit or nothing: "1600w" leaves "w" and gives 1600,
    // while "300x200" leaves "x200" and gives 0.
    const std::string_view Unit(End);
    return Unit.empty() || SameText(Unit, "w") || SameText(Unit, "x") || SameText(Unit, "px")
               ? Value
               : 0;
}

// The addresses among the string values of a JSON document, each with the rendition size of
// its key, in document order; without recursion, as a hostile document may nest deeply.
void JsonAddresses(const QJsonValue& Root, std::vector<std::pair<std::string, double>>& Out) {
    // Each entry carries the size in force where it stands, starting from 0 at the root.
    std::vector<std::pair<QJsonValue, double>> Stack{{Root, 0.0}};
    while (!Stack.empty()) {
        const auto [Value, Size] = Stack.back();
        Stack.pop_back();
        if (Value.isString()) {
            std::string Text = Value.toString().toStdString();
            // Blank texts, embedded data and texts with quotes, braces or angle brackets are no
            // candidates.
            if (!Trim(Text).empty() && CanBeAddress(Text) && !IsDataValue(Text)) {
                Out.emplace_back(std::move(Text), Size);
            }
        } else if (Value.isArray()) {
            const QJsonArray Array = Value.toArray();
            for (auto It = Array.end(); It != Array.begin();) {
                // Items of a list share the size of the key that holds it: {"2x": ["a.jpg",
                // "b.jpg"]} gives both 2.
                Stack.emplace_back(*--It, Size);
            }
        } else if (Value.isObject()) {
            const QJsonObject Object = Value.toObject();
            std::vector<std::pair<QJsonValue, double>> Children;
            for (auto It = Object.begin(); It != Object.end(); ++It) {
                const double Own = RenditionSize(It.key());
                // A key without a number passes on the size from above, so {"1600w": {"url":
                // "b.jpg"}} gives b.jpg 1600. The innermost number wins.
                Children.emplace_back(It.value(), Own > 0 ? Own : Size);
            }
            for (auto It = Children.rbegin(); It != Children.rend(); ++It) {
                Stack.push_back(*It);
            }
        }
    }
}

} // namespace

bool IsDataValue(std::string_view Value) {
    return StartsWithNoCase(Trim(Value), "data:");
}

bool CanBeAddress(std::string_view Value) {
    static constexpr std::array<bool, 256> NoAddress = [] {
        std::array<bool, 256> Bytes{};
        for (const char C : std::string_view("\"'`{}<>")) {
            // The cast keeps bytes from 0x80 up from becoming negative indexes where char is
            // signed.
            Bytes[static_cast<uint8_t>(C)] = true;
        }
        return Bytes;
    }();
    // True for an empty value as well, so callers that need a text test for blank first.
    return std::none_of(Value.begin(), Value.end(),
                        [](char C) { return NoAddress[static_cast<uint8_t>(C)]; });
}

std::string LazyAddress(std::string_view Value) {
    const std::string_view Text = Trim(Value);
    if (Text.empty()) {
        return {};
    }
    if (CanBeAddress(Text)) {
        // Value comes back with its outer spaces; only the tests use the trimmed text.
        return std::string(Value);
    }
    // Only an object or a list is worth parsing. "'+x+'" ends here, while "{{ url }}" passes and
    // is turned away by the parser.
    if (Text.front() != '{' && Text.front() != '[') {
        return {};
    }
    QJsonParseError Error;
    const QJsonDocument Document = QJsonDocument::fromJson(
        QByteArray(Text.data(), static_cast<qsizetype>(Text.size())), &Error);
    if (Error.error != QJsonParseError::NoError) {
        return {};
    }
    std::vector<std::pair<std::string, double>> Addresses;
    JsonAddresses(Document.isArray() ? QJsonValue(Document.array()) : QJsonValue(Document.object()),
                  Addresses);
    if (Addresses.empty()) {
        return {};
    }
    const auto* Best = &Addresses.front();
    for (const auto& Candidate : Addresses) {
        // Strictly greater, so the first of equals stays, also when no key gives a number and all
        // sizes are 0. Units are not compared: "1600w" beats "2x" as 1600 against 2.
        if (Candidate.second > Best->second) {
            Best = &Candidate;
        }
    }
    return Best->first;
}

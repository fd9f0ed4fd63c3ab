// The "image" values of JSON-LD metadata, read with Qt's JSON parser.

#include "scan/UJsonLd.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

// Appends the addresses one "image" value stands for, for WalkJson. A text counts as it is, and a
// list is taken item by item in its order. An object gives at most one address, and anything else
// adds nothing. Repeated addresses are kept.
void TakeImage(const QJsonValue& Value, std::vector<std::string>& Out) {
    if (Value.isString()) {
        Out.push_back(Value.toString().toStdString());
    } else if (Value.isArray()) {
        for (const QJsonValue& Item : Value.toArray()) {
            TakeImage(Item, Out);
        }
    } else if (Value.isObject()) {
        const QJsonObject Object = Value.toObject();
        // The file itself before the address that names it.
        if (const QJsonValue Content = Object.value("contentUrl"); Content.isString()) {
            Out.push_back(Content.toString().toStdString());
        } else if (const QJsonValue Url = Object.value("url"); Url.isString()) {
            Out.push_back(Url.toString().toStdString());
        }
    }
}

// Walks the whole document without recursion: a hostile one may nest deeply.
void WalkJson(const QJsonValue& Root, std::vector<std::string>& Out) {
    std::vector<QJsonValue> Stack{Root};
    while (!Stack.empty()) {
        // Copied before the pop, which destroys the entry; the pushes below may also move the
        // stack's storage.
        const QJsonValue Value = Stack.back();
        Stack.pop_back();
        if (Value.isArray()) {
            const QJsonArray Array = Value.toArray();
            // Pushed from the back, so that the first item is on top and the list is walked in its
            // own order.
            for (auto It = Array.end(); It != Array.begin();) {
                Stack.push_back(*--It);
            }
        } else if (Value.isObject()) {
            const QJsonObject Object = Value.toObject();
            std::vector<QJsonValue> Children;
            for (auto It = Object.begin(); It != Object.end(); ++It) {
                if (It.key() == QLatin1String("image")) {
                    // The value goes to TakeImage whole and is not pushed, so the walk does not
                    // enter it.
                    TakeImage(It.value(), Out);
                } else {
                    Children.push_back(It.value());
                }
            }
            // Reversed for the same reason as the array above. QJsonObject iterates in the order
            // of its keys, not of the text.
            for (auto It = Children.rbegin(); It != Children.rend(); ++It) {
                Stack.push_back(*It);
            }
        }
    }
}

} // namespace

std::vector<std::string> JsonLdImages(std::string_view Json) {
    std::vector<std::string> Out;
    QJsonParseError Error;
    // The size is passed because a string_view need not end in a zero byte. An empty text is a
    // parse error and gives an empty list.
    const QJsonDocument Document = QJsonDocument::fromJson(
        QByteArray(Json.data(), static_cast<qsizetype>(Json.size())), &Error);
    if (Error.error != QJsonParseError::NoError) {
        return Out;
    }
    WalkJson(Document.isArray() ? QJsonValue(Document.array()) : QJsonValue(Document.object()),
             Out);
    return Out;
}

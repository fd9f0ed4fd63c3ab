// What a run does with one answer to a picture request: the judgement alone, apart from the
// request that brought the answer and the save that may follow.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct TFullSize;

// Pictures whose transfer is smaller than this are left out while "Min 50KB" is checked.
inline constexpr int64_t MinPictureBytes = 51200;

// One answer as the visitor left it, with what was asked for.
struct TPictureAnswer {
    // The watchdog, or a stop, ended the request.
    bool Aborted{false};
    // Empty when no answer came at all.
    std::string StatusCode{};
    std::string ContentType{};
    // A body past the visitor's bound came; nothing of it is kept.
    bool TooLarge{false};
    // A reset or a close cut the body short.
    bool Truncated{false};
    // The body as it came over the wire, before any decoding, and the announced length.
    int64_t RawSize{0};
    int64_t ContentLength{0};
    // Why the connection failed in a way that asking again cannot mend (a certificate check);
    // empty for any other failure.
    std::string FinalSocketError{};
    // The first scan's own list is saved whatever comes; the wider finds only when they turn
    // out to be pictures.
    bool FromFirstScan{true};
    // Served with "Content-Disposition: attachment": a download the site offers, not the
    // picture a page shows.
    bool Attachment{false};
    // The redirections led back to the address the page named.
    bool BackToFound{false};
    // The body as decoded, for a look at its first bytes; valid during the judgement only.
    std::string_view Body{};
};

// What the run and the user allow at the moment of the judgement.
struct TPictureRules {
    bool StopAsked{false};
    // "Skip": a picture that gets no answer at all is given up at once.
    bool SkipUnanswered{false};
    // "Min 50KB".
    bool SkipSmall{false};
    // Failed attempts at this picture so far, and how many are allowed.
    int Failures{0};
    int Tries{5};
    // Another address for the same picture is still there to be tried: the found one after
    // a full-size candidate, or the thumbnail a link wraps.
    bool CanFallBack{false};
    // Set while the address asked for is a full-size candidate of this rewrite: then only a
    // picture larger than the rendition stands.
    const TFullSize* FullSize{nullptr};
};

enum class TPictureVerdict {
    pvSave,
    // Kept out by "Min 50KB".
    pvSkipSmall,
    // An empty "200" answer: nothing to save.
    pvEmpty,
    pvNotPicture,
    // Ask for the picture's next address instead: the next full-size candidate, the found
    // address, or the largest version of the thumbnail a link wraps.
    pvFallBack,
    // Each retry counts one more failed attempt: a stalled request is asked again at once, an
    // unanswered one after a pause, a cut one at once with a line that says so.
    pvRetryStalled,
    pvRetryUnanswered,
    pvRetryCut,
    pvGiveUpTries,
    pvGiveUpCertificate,
    pvGiveUpTooLarge,
    // The picture ends without a line of its own: a stop, or "Skip" for an unanswered one.
    pvEnd,
};

// True when one more failed attempt would use up the tries allowed.
bool TriesUsedUp(int Failures, int Tries);

// True when the answer came with a status line (or a body past the bound): its content type is
// worth a line of its own.
bool Answered(const TPictureAnswer& Answer);

TPictureVerdict JudgePicture(const TPictureAnswer& Answer, const TPictureRules& Rules);

// Why an answer gave way to the picture's next address.
enum class TFallBackCause {
    // An error status; the status code tells which.
    fcStatus,
    // A type other than image/*; the content type tells which.
    fcType,
    fcAttachment,
    // Bytes that begin no picture, an empty body included.
    fcNotPicture,
    fcBackToFound,
    // A picture no larger than the rendition, or one whose size cannot be read.
    fcNotLarger,
    fcCertificate,
    fcTooLarge,
    // Stalls, cuts and unanswered requests used the tries up, or "Skip" gave up at once.
    fcNoPicture,
};

TFallBackCause FallBackCause(const TPictureAnswer& Answer);

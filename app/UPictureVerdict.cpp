// The judgement of one answer to a picture request.

#include "app/UPictureVerdict.h"

#include "platform/StringList.h"
#include "scan/UFullSize.h"
#include "scan/UPictureTypes.h"

bool TriesUsedUp(int Failures, int Tries) {
    return Failures + 1 >= Tries;
}

bool Answered(const TPictureAnswer& Answer) {
    return !Answer.Aborted && (!Answer.StatusCode.empty() || Answer.TooLarge);
}

namespace {

bool IsSuccess(std::string_view StatusCode) {
    return StatusCode.size() == 3 && StatusCode.front() == '2';
}

// Where another address waits, a picture that cannot come from this one gives way to it.
TPictureVerdict GiveUp(const TPictureRules& Rules, TPictureVerdict Otherwise) {
    return Rules.CanFallBack ? TPictureVerdict::pvFallBack : Otherwise;
}

// A failed attempt: asked again as Retry says, unless a stop ends the picture or the tries are
// used up.
TPictureVerdict Failed(const TPictureRules& Rules, TPictureVerdict Retry) {
    if (Rules.StopAsked) {
        return TPictureVerdict::pvEnd;
    }
    return TriesUsedUp(Rules.Failures, Rules.Tries) ? GiveUp(Rules, TPictureVerdict::pvGiveUpTries)
                                                    : Retry;
}

// Whether the answer is the picture this address was asked for. The first scan's own list is
// taken as it comes; what the wider scan or the browser guessed may be a page, not a picture
// (a wiki's "File:" page ends in ".png" too); a full-size candidate must prove itself in every
// way, since the found picture is there to fall back to.
bool IsWantedPicture(const TPictureAnswer& Answer, const TPictureRules& Rules) {
    if (Rules.FullSize != nullptr) {
        return IsSuccess(Answer.StatusCode) && IsPictureAnswer(Answer.ContentType) &&
               !Answer.Attachment && !Answer.BackToFound &&
               OutgrowsRendition(*Rules.FullSize, Answer.Body);
    }
    if (Answer.FromFirstScan) {
        return true;
    }
    // An error page is no picture either, whatever type it claims, when a thumbnail waits.
    return IsPictureAnswer(Answer.ContentType) &&
           (!Rules.CanFallBack || IsSuccess(Answer.StatusCode));
}

} // namespace

TPictureVerdict JudgePicture(const TPictureAnswer& Answer, const TPictureRules& Rules) {
    if (Answer.Aborted) {
        return Failed(Rules, TPictureVerdict::pvRetryStalled);
    }
    if (!Answered(Answer)) {
        // A certificate that failed its check fails it again a second later.
        if (!Answer.FinalSocketError.empty()) {
            return GiveUp(Rules, TPictureVerdict::pvGiveUpCertificate);
        }
        if (Rules.SkipUnanswered) {
            return Rules.StopAsked ? TPictureVerdict::pvEnd : GiveUp(Rules, TPictureVerdict::pvEnd);
        }
        return Failed(Rules, TPictureVerdict::pvRetryUnanswered);
    }
    // Asking again would only meet the bound again, a gibibyte at a time.
    if (Answer.TooLarge) {
        return GiveUp(Rules, TPictureVerdict::pvGiveUpTooLarge);
    }
    // A cut body is asked for again before anything is made of it.
    if (!Answer.Truncated && !IsWantedPicture(Answer, Rules)) {
        return GiveUp(Rules, TPictureVerdict::pvNotPicture);
    }
    // A reset also leaves a body empty, which is no empty picture.
    if (Answer.RawSize == 0 && Answer.StatusCode == "200" && Answer.ContentLength <= 0 &&
        !Answer.Truncated) {
        return TPictureVerdict::pvEmpty;
    }
    if (Answer.Truncated) {
        return Failed(Rules, TPictureVerdict::pvRetryCut);
    }
    // The raw size is what a Content-Length counts: for a compressed picture the decoded body
    // may be shorter or longer than the transfer.
    if (Rules.SkipSmall && Answer.RawSize < MinPictureBytes) {
        return TPictureVerdict::pvSkipSmall;
    }
    return TPictureVerdict::pvSave;
}

TFallBackCause FallBackCause(const TPictureAnswer& Answer) {
    if (!Answer.FinalSocketError.empty()) {
        return TFallBackCause::fcCertificate;
    }
    if (!Answered(Answer) || Answer.Truncated) {
        return TFallBackCause::fcNoPicture;
    }
    if (Answer.TooLarge) {
        return TFallBackCause::fcTooLarge;
    }
    if (!IsSuccess(Answer.StatusCode)) {
        return TFallBackCause::fcStatus;
    }
    if (!IsPictureAnswer(Answer.ContentType)) {
        return TFallBackCause::fcType;
    }
    if (Answer.Attachment) {
        return TFallBackCause::fcAttachment;
    }
    if (Answer.BackToFound) {
        return TFallBackCause::fcBackToFound;
    }
    return IsPictureHead(Answer.Body) ? TFallBackCause::fcNotLarger : TFallBackCause::fcNotPicture;
}

// The judgement of one answer to a picture request.

#include "app/UPictureVerdict.h"

#include "scan/UPictureTypes.h"

bool TriesUsedUp(int Failures, int Tries) {
    return Failures + 1 >= Tries;
}

bool Answered(const TPictureAnswer& Answer) {
    return !Answer.Aborted && (!Answer.StatusCode.empty() || Answer.TooLarge);
}

namespace {

// A failed attempt: asked again as Retry says, unless a stop ends the picture or the tries are
// used up.
TPictureVerdict Failed(const TPictureRules& Rules, TPictureVerdict Retry) {
    if (Rules.StopAsked) {
        return TPictureVerdict::pvEnd;
    }
    return TriesUsedUp(Rules.Failures, Rules.Tries) ? TPictureVerdict::pvGiveUpTries : Retry;
}

} // namespace

TPictureVerdict JudgePicture(const TPictureAnswer& Answer, const TPictureRules& Rules) {
    if (Answer.Aborted) {
        return Failed(Rules, TPictureVerdict::pvRetryStalled);
    }
    if (!Answered(Answer)) {
        // A certificate that failed its check fails it again a second later.
        if (!Answer.FinalSocketError.empty()) {
            return TPictureVerdict::pvGiveUpCertificate;
        }
        if (Rules.SkipUnanswered) {
            return TPictureVerdict::pvEnd;
        }
        return Failed(Rules, TPictureVerdict::pvRetryUnanswered);
    }
    // Asking again would only meet the bound again, a gibibyte at a time.
    if (Answer.TooLarge) {
        return TPictureVerdict::pvGiveUpTooLarge;
    }
    // What the wider scan or the browser guessed may be a page, not a picture (a wiki's "File:"
    // page ends in ".png" too).
    if (!Answer.FromFirstScan && !Answer.Truncated && !IsPictureAnswer(Answer.ContentType)) {
        return Rules.CanFallBack ? TPictureVerdict::pvFallBack : TPictureVerdict::pvNotPicture;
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

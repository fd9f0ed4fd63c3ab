// The judgement of one answer to a picture request, without a server: each case an answer as
// the visitor leaves it, the rules of the moment, and what the run then does.

#include "app/UPictureVerdict.h"

#include <gtest/gtest.h>

namespace {

struct TCase {
    const char* Name;
    TPictureAnswer Answer;
    TPictureRules Rules;
    TPictureVerdict Expected;
};

// A complete picture of 60 000 bytes, as the first scan listed it.
TPictureAnswer Picture() {
    return {
        .StatusCode = "200", .ContentType = "image/jpeg", .RawSize = 60000, .ContentLength = 60000};
}

TPictureAnswer With(TPictureAnswer Answer, void (*Change)(TPictureAnswer&)) {
    Change(Answer);
    return Answer;
}

TEST(PictureVerdict, EachAnswerGetsTheRunsVerdict) {
    const TCase Cases[] = {
        {.Name = "a picture is saved",
         .Answer = Picture(),
         .Rules = {},
         .Expected = TPictureVerdict::pvSave},
        {.Name = "a small one is saved while Min 50KB is off",
         .Answer = With(Picture(), [](TPictureAnswer& A) { A.RawSize = 40960; }),
         .Rules = {.SkipSmall = false},
         .Expected = TPictureVerdict::pvSave},
        {.Name = "Min 50KB keeps a small one out",
         .Answer = With(Picture(), [](TPictureAnswer& A) { A.RawSize = 40960; }),
         .Rules = {.SkipSmall = true},
         .Expected = TPictureVerdict::pvSkipSmall},
        {.Name = "Min 50KB lets the bound itself through",
         .Answer = With(Picture(), [](TPictureAnswer& A) { A.RawSize = MinPictureBytes; }),
         .Rules = {.SkipSmall = true},
         .Expected = TPictureVerdict::pvSave},
        {.Name = "an empty 200 without a length saves nothing",
         .Answer = With(Picture(),
                        [](TPictureAnswer& A) {
                            A.RawSize = 0;
                            A.ContentLength = -1;
                        }),
         .Rules = {},
         .Expected = TPictureVerdict::pvEmpty},
        {.Name = "an empty answer of another status is saved as an empty file",
         .Answer = With(Picture(),
                        [](TPictureAnswer& A) {
                            A.StatusCode = "404";
                            A.RawSize = 0;
                            A.ContentLength = 0;
                        }),
         .Rules = {},
         .Expected = TPictureVerdict::pvSave},
        {.Name = "the first scan's find is saved whatever its type",
         .Answer = With(Picture(), [](TPictureAnswer& A) { A.ContentType = "text/html"; }),
         .Rules = {},
         .Expected = TPictureVerdict::pvSave},
        {.Name = "a wider find that is a page is not saved",
         .Answer = With(Picture(),
                        [](TPictureAnswer& A) {
                            A.ContentType = "text/html";
                            A.FromFirstScan = false;
                        }),
         .Rules = {},
         .Expected = TPictureVerdict::pvNotPicture},
        {.Name = "a wider find that is a page falls back to its thumbnail",
         .Answer = With(Picture(),
                        [](TPictureAnswer& A) {
                            A.ContentType = "text/html";
                            A.FromFirstScan = false;
                        }),
         .Rules = {.CanFallBack = true},
         .Expected = TPictureVerdict::pvFallBack},
        {.Name = "a stall is asked again at once",
         .Answer = {.Aborted = true},
         .Rules = {.Failures = 0, .Tries = 5},
         .Expected = TPictureVerdict::pvRetryStalled},
        {.Name = "the last stall allowed gives the picture up",
         .Answer = {.Aborted = true},
         .Rules = {.Failures = 4, .Tries = 5},
         .Expected = TPictureVerdict::pvGiveUpTries},
        {.Name = "a stall after a stop ends the picture",
         .Answer = {.Aborted = true},
         .Rules = {.StopAsked = true, .Failures = 4, .Tries = 5},
         .Expected = TPictureVerdict::pvEnd},
        {.Name = "no answer is asked again after a pause",
         .Answer = {},
         .Rules = {.Failures = 1, .Tries = 5},
         .Expected = TPictureVerdict::pvRetryUnanswered},
        {.Name = "Skip gives an unanswered picture up at once",
         .Answer = {},
         .Rules = {.SkipUnanswered = true, .Failures = 0, .Tries = 5},
         .Expected = TPictureVerdict::pvEnd},
        {.Name = "a failed certificate is final even with tries left",
         .Answer = {.FinalSocketError = "certificate has expired"},
         .Rules = {.Tries = 5},
         .Expected = TPictureVerdict::pvGiveUpCertificate},
        {.Name = "the last unanswered attempt allowed gives the picture up",
         .Answer = {},
         .Rules = {.Failures = 0, .Tries = 1},
         .Expected = TPictureVerdict::pvGiveUpTries},
        {.Name = "a cut body is asked again",
         .Answer = With(Picture(), [](TPictureAnswer& A) { A.Truncated = true; }),
         .Rules = {.Failures = 0, .Tries = 5},
         .Expected = TPictureVerdict::pvRetryCut},
        {.Name = "a cut body emptied by a reset is no empty picture",
         .Answer = With(Picture(),
                        [](TPictureAnswer& A) {
                            A.Truncated = true;
                            A.RawSize = 0;
                            A.ContentLength = -1;
                        }),
         .Rules = {.Failures = 0, .Tries = 5},
         .Expected = TPictureVerdict::pvRetryCut},
        {.Name = "a cut wider find is asked again, not judged by its type",
         .Answer = With(Picture(),
                        [](TPictureAnswer& A) {
                            A.Truncated = true;
                            A.ContentType = "text/html";
                            A.FromFirstScan = false;
                        }),
         .Rules = {.Failures = 0, .Tries = 5},
         .Expected = TPictureVerdict::pvRetryCut},
        {.Name = "a cut body after a stop ends the picture",
         .Answer = With(Picture(), [](TPictureAnswer& A) { A.Truncated = true; }),
         .Rules = {.StopAsked = true},
         .Expected = TPictureVerdict::pvEnd},
        {.Name = "a body past the bound is given up, without a status line too",
         .Answer = {.TooLarge = true},
         .Rules = {.Failures = 0, .Tries = 5},
         .Expected = TPictureVerdict::pvGiveUpTooLarge},
    };
    for (const TCase& Case : Cases) {
        EXPECT_EQ(JudgePicture(Case.Answer, Case.Rules), Case.Expected) << Case.Name;
    }
}

// Only an answer with a status line, or a body past the bound, has a content type to tell.
TEST(PictureVerdict, OnlyAnAnswerThatCameIsAnswered) {
    EXPECT_TRUE(Answered(Picture()));
    EXPECT_TRUE(Answered({.TooLarge = true}));
    EXPECT_FALSE(Answered({}));
    EXPECT_FALSE(Answered(With(Picture(), [](TPictureAnswer& A) { A.Aborted = true; })));
}

TEST(PictureVerdict, TriesAreUsedUpByTheLastAllowedFailure) {
    EXPECT_FALSE(TriesUsedUp(0, 5));
    EXPECT_FALSE(TriesUsedUp(3, 5));
    EXPECT_TRUE(TriesUsedUp(4, 5));
    EXPECT_TRUE(TriesUsedUp(0, 1));
}

} // namespace

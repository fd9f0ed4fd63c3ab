// The judgement of one answer to a picture request, without a server: each case an answer as
// the visitor leaves it, the rules of the moment, and what the run then does.

#include "app/UPictureVerdict.h"
#include "scan/UFullSize.h"
#include "tests/support/PngPicture.h"

#include <gtest/gtest.h>

namespace {

// One row of the first table. Rows use designated initializers, which C++ accepts only in
// declaration order, so fields here and in the answer and rules types cannot be reordered without
// touching the rows. A field that a row leaves out keeps its default.
struct TCase {
    const char* Name;
    TPictureAnswer Answer;
    TPictureRules Rules;
    TPictureVerdict Expected;
};

// A complete picture of 60 000 bytes, as the first scan listed it.
TPictureAnswer Picture() {
    // The fields not named here keep their defaults, which stand for a whole answer to a
    // first-scan find; a case then changes only what it is about.
    return {
        .StatusCode = "200", .ContentType = "image/jpeg", .RawSize = 60000, .ContentLength = 60000};
}

// Takes the answer by value, so each row changes a copy of its own. The plain function pointer
// accepts only lambdas without captures, which keeps a row's change from depending on local
// variables.
TPictureAnswer With(TPictureAnswer Answer, void (*Change)(TPictureAnswer&)) {
    Change(Answer);
    return Answer;
}

TEST(PictureVerdict, EachAnswerGetsTheRunsVerdict) {
    // The rows also fix which rule wins when several apply. A stop comes before the count of
    // tries: with Failures 4 and Tries 5 a stall gives pvEnd, not pvGiveUpTries. A failed
    // certificate ends the picture although tries are left, because asking again is not expected
    // to help. The small-picture bound is exclusive: 40960 bytes are skipped, while exactly
    // MinPictureBytes are saved.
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
                            // Stands for an answer that stated no length; together with status 200
                            // and no bytes it gives pvEmpty.
                            A.ContentLength = -1;
                        }),
         .Rules = {},
         .Expected = TPictureVerdict::pvEmpty},
        {.Name = "an empty answer of another status is saved as an empty file",
         .Answer = With(Picture(),
                        [](TPictureAnswer& A) {
                            // Status and stated length both differ from the row before, and the
                            // answer no longer counts as empty: a 404 with length 0 is saved.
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
                            // This flag makes the type matter: the row before has the same
                            // text/html on a first-scan find and saves it.
                            A.FromFirstScan = false;
                        }),
         .Rules = {},
         .Expected = TPictureVerdict::pvNotPicture},
        {.Name = "a wider find that is a page falls back to its thumbnail",
         .Answer = With(Picture(),
                        [](TPictureAnswer& A) {
                            A.ContentType = "text/html";
                            // The answer is the same as in the row before; CanFallBack in the
                            // rules alone turns pvNotPicture into pvFallBack.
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
                            // Size 0 and length -1 are the values that gave pvEmpty above.
                            // Truncated has to win over them, or a picture lost to a reset would
                            // be taken for an empty one and not asked for again.
                            A.Truncated = true;
                            A.RawSize = 0;
                            A.ContentLength = -1;
                        }),
         .Rules = {.Failures = 0, .Tries = 5},
         .Expected = TPictureVerdict::pvRetryCut},
        {.Name = "a cut wider find is asked again, not judged by its type",
         .Answer = With(Picture(),
                        [](TPictureAnswer& A) {
                            // Without this flag the same type and origin gave pvNotPicture. A cut
                            // answer is not yet final, so the next try comes before any judgement
                            // of its type.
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

// One rule for every picture with a second address: a full-size candidate gives way to the found
// picture, and the link around a thumbnail to the thumbnail, on any answer that is not the
// picture wanted, error statuses included; a stop still ends the picture. Without a second
// address the same answers keep their verdicts of old.
TEST(PictureVerdict, APreferredAddressFallsBackOnAnyAnswerThatIsNotItsPicture) {
    // Rendition, 640 by 215, is the size to beat: a candidate must exceed it on at least one side.
    // The rules below keep a pointer to this object, so it has to stay alive until the last
    // verdict is taken.
    TFullSize Rewrite{.Family = "WordPress size",
                      .Candidates = {"http://blog.example/wp-content/uploads/2021/03/a.png"},
                      .Rendition = {.Width = 640, .Height = 215}};
    // Twice the rendition on each side, so a fallback with this body must come from something
    // other than its size.
    const std::string Larger = PngPicture(1280, 430, 60000);
    const std::string Same = PngPicture(640, 215, 60000);
    // Narrower than the rendition, 600 against 640, but higher, 400 against 215, and that is
    // enough to be saved.
    const std::string Taller = PngPicture(600, 400, 60000);
    // Not a picture by its bytes. The rows choose the declared type separately, so the check of
    // the type and the check of the bytes can be seen apart.
    const std::string Html = "<html><body>Not found</body></html>";
    // Under Min 50KB; the answers keep views into these, so each lives as long as the cases.
    const std::string Small = PngPicture(1280, 430, 30000);
    // A named string, since a literal passed to Candidate would become a temporary that is gone
    // before the verdicts are taken, while the answer would still hold a view of it.
    const std::string Empty;
    // Builds a complete 200 answer around a body, with size and length both taken from it so that
    // they agree. The type is image/png whatever the bytes are, which is how Html becomes a page
    // served as a picture.
    const auto Candidate = [](const std::string& Body, void (*Change)(TPictureAnswer&) = nullptr) {
        TPictureAnswer Answer{.StatusCode = "200",
                              .ContentType = "image/png",
                              .RawSize = static_cast<int64_t>(Body.size()),
                              .ContentLength = static_cast<int64_t>(Body.size()),
                              .Body = Body};
        // Applied after the other fields are set, so a row can override each of them, as the empty
        // 200 does with its length.
        if (Change != nullptr) {
            Change(Answer);
        }
        return Answer;
    };
    // For a full-size candidate: FullSize brings in the comparison with the rendition, CanFallBack
    // the second address. Failures and Tries keep their defaults, which leave a first stall at
    // least one more try.
    const TPictureRules Full{.CanFallBack = true, .FullSize = &Rewrite};
    // Differs from Full by the small-picture bound alone. A candidate that is larger in pixels but
    // under the bound ends as pvSkipSmall and does not fall back, although a second address is
    // there.
    const TPictureRules FullSmall{.SkipSmall = true, .CanFallBack = true, .FullSize = &Rewrite};
    // Without FullSize there is no size to beat: a 640 by 215 body is saved under these rules and
    // falls back under Full.
    const TPictureRules Link{.CanFallBack = true};
    // Marks an answer as coming from outside the first scan, as the links around thumbnails do. It
    // works on a copy, so it can wrap Candidate's result or an answer with nothing set.
    const auto Wider = [](TPictureAnswer Answer) {
        Answer.FromFirstScan = false;
        return Answer;
    };
    // Adds the cause to a row. Rows that expect another verdict leave it out, and its
    // value-initialized default is then not compared.
    struct TFallBackCase {
        const char* Name;
        TPictureAnswer Answer;
        TPictureRules Rules;
        TPictureVerdict Expected;
        // Checked where the answer falls back.
        TFallBackCause Cause{};
    };
    // Retries come before the fallback: a stall or a cut body is asked for again while tries
    // remain, and the last allowed failure, Failures 4 of Tries 5, falls back with fcNoPicture. A
    // failed certificate or a body past the bound falls back at once, and a stop outranks the
    // fallback. The declared type is looked at before the bytes: Html sent as text/html gives
    // fcType, the same bytes sent as image/png give fcNotPicture.
    const TFallBackCase Cases[] = {
        {.Name = "a larger original is saved",
         .Answer = Candidate(Larger),
         .Rules = Full,
         .Expected = TPictureVerdict::pvSave},
        {.Name = "one side larger is enough",
         .Answer = Candidate(Taller),
         .Rules = Full,
         .Expected = TPictureVerdict::pvSave},
        {.Name = "Min 50KB judges the original as it judges any picture",
         .Answer = Candidate(Small),
         .Rules = FullSmall,
         .Expected = TPictureVerdict::pvSkipSmall},
        {.Name = "an original of the rendition's size is no original",
         .Answer = Candidate(Same),
         .Rules = Full,
         .Expected = TPictureVerdict::pvFallBack,
         .Cause = TFallBackCause::fcNotLarger},
        {.Name = "a 404 falls back",
         .Answer = Candidate(Html,
                             [](TPictureAnswer& A) {
                                 // Status and type are both wrong here and fcStatus is expected,
                                 // so the status is looked at first.
                                 A.StatusCode = "404";
                                 A.ContentType = "text/html";
                             }),
         .Rules = Full,
         .Expected = TPictureVerdict::pvFallBack,
         .Cause = TFallBackCause::fcStatus},
        {.Name = "a 403 that claims a picture type falls back",
         .Answer = Candidate(Larger, [](TPictureAnswer& A) { A.StatusCode = "403"; }),
         .Rules = Full,
         .Expected = TPictureVerdict::pvFallBack,
         .Cause = TFallBackCause::fcStatus},
        {.Name = "a 200 page falls back",
         .Answer = Candidate(Html, [](TPictureAnswer& A) { A.ContentType = "text/html"; }),
         .Rules = Full,
         .Expected = TPictureVerdict::pvFallBack,
         .Cause = TFallBackCause::fcType},
        {.Name = "a page served as a picture falls back by its bytes",
         .Answer = Candidate(Html),
         .Rules = Full,
         .Expected = TPictureVerdict::pvFallBack,
         .Cause = TFallBackCause::fcNotPicture},
        {.Name = "an attachment falls back",
         .Answer = Candidate(Larger, [](TPictureAnswer& A) { A.Attachment = true; }),
         .Rules = Full,
         .Expected = TPictureVerdict::pvFallBack,
         .Cause = TFallBackCause::fcAttachment},
        {.Name = "a redirection back to the found address falls back",
         .Answer = Candidate(Larger, [](TPictureAnswer& A) { A.BackToFound = true; }),
         .Rules = Full,
         .Expected = TPictureVerdict::pvFallBack,
         .Cause = TFallBackCause::fcBackToFound},
        {.Name = "an empty 200 falls back",
         .Answer = Candidate(Empty, [](TPictureAnswer& A) { A.ContentLength = -1; }),
         .Rules = Full,
         .Expected = TPictureVerdict::pvFallBack,
         .Cause = TFallBackCause::fcNotPicture},
        {.Name = "a failed certificate falls back",
         .Answer = {.FinalSocketError = "certificate has expired"},
         .Rules = Full,
         .Expected = TPictureVerdict::pvFallBack,
         .Cause = TFallBackCause::fcCertificate},
        {.Name = "a stall with tries left is asked again",
         .Answer = {.Aborted = true},
         .Rules = Full,
         .Expected = TPictureVerdict::pvRetryStalled},
        {.Name = "the last stall allowed falls back",
         .Answer = {.Aborted = true},
         .Rules = {.Failures = 4, .Tries = 5, .CanFallBack = true, .FullSize = &Rewrite},
         .Expected = TPictureVerdict::pvFallBack,
         .Cause = TFallBackCause::fcNoPicture},
        {.Name = "Skip falls back at once from an unanswered original",
         .Answer = {},
         .Rules = {.SkipUnanswered = true, .CanFallBack = true, .FullSize = &Rewrite},
         .Expected = TPictureVerdict::pvFallBack,
         .Cause = TFallBackCause::fcNoPicture},
        {.Name = "a stop ends the picture, the fallback unasked",
         .Answer = {.Aborted = true},
         .Rules = {.StopAsked = true, .CanFallBack = true, .FullSize = &Rewrite},
         .Expected = TPictureVerdict::pvEnd},
        {.Name = "a cut original is asked again",
         .Answer = Candidate(Larger, [](TPictureAnswer& A) { A.Truncated = true; }),
         .Rules = Full,
         .Expected = TPictureVerdict::pvRetryCut},
        {.Name = "a body past the bound falls back",
         .Answer = {.TooLarge = true},
         .Rules = Full,
         .Expected = TPictureVerdict::pvFallBack,
         .Cause = TFallBackCause::fcTooLarge},
        {.Name = "a link answering 404 with a page falls back to its thumbnail",
         .Answer = Wider(Candidate(Html,
                                   [](TPictureAnswer& A) {
                                       // A link follows the same order as a full-size candidate:
                                       // the status is named as the cause although the type is
                                       // wrong too.
                                       A.StatusCode = "404";
                                       A.ContentType = "text/html";
                                   })),
         .Rules = Link,
         .Expected = TPictureVerdict::pvFallBack,
         .Cause = TFallBackCause::fcStatus},
        {.Name = "a link answering 404 with a picture type falls back too",
         .Answer = Wider(Candidate(Larger, [](TPictureAnswer& A) { A.StatusCode = "404"; })),
         .Rules = Link,
         .Expected = TPictureVerdict::pvFallBack,
         .Cause = TFallBackCause::fcStatus},
        {.Name = "a link whose tries are used up falls back",
         .Answer = Wider({}),
         .Rules = {.Failures = 4, .Tries = 5, .CanFallBack = true},
         .Expected = TPictureVerdict::pvFallBack,
         .Cause = TFallBackCause::fcNoPicture},
        {.Name = "a link's picture is saved without a size to outgrow",
         .Answer = Wider(Candidate(Same)),
         .Rules = Link,
         .Expected = TPictureVerdict::pvSave},
        {.Name = "the thumbnail itself, with nothing after it, is judged as before",
         .Answer = Wider(Candidate(Larger, [](TPictureAnswer& A) { A.StatusCode = "404"; })),
         .Rules = {},
         .Expected = TPictureVerdict::pvSave},
        {.Name = "a first-scan find after its original keeps an error page",
         .Answer = Candidate(Html,
                             [](TPictureAnswer& A) {
                                 // The same 404 page falls back under Full. Here the rules offer
                                 // no second address and the answer counts as a first-scan find,
                                 // so it is saved as it came.
                                 A.StatusCode = "404";
                                 A.ContentType = "text/html";
                             }),
         .Rules = {},
         .Expected = TPictureVerdict::pvSave},
    };
    for (const TFallBackCase& Case : Cases) {
        EXPECT_EQ(JudgePicture(Case.Answer, Case.Rules), Case.Expected) << Case.Name;
        // FallBackCause gets the answer without the rules, so it cannot compare it with the
        // rendition itself. Its result has a meaning only beside a pvFallBack verdict on the same
        // answer, hence the condition.
        if (Case.Expected == TPictureVerdict::pvFallBack) {
            EXPECT_EQ(FallBackCause(Case.Answer), Case.Cause) << Case.Name;
        }
    }
}

// Only an answer with a status line, or a body past the bound, has a content type to tell.
TEST(PictureVerdict, OnlyAnAnswerThatCameIsAnswered) {
    EXPECT_TRUE(Answered(Picture()));
    // TooLarge counts as an answer by itself, just as the verdict for a body past the bound needs
    // no status.
    EXPECT_TRUE(Answered({.TooLarge = true}));
    // With each field at its default there is no status line, so nothing has come back.
    EXPECT_FALSE(Answered({}));
    // The status 200 is still set here; Aborted overrides it.
    EXPECT_FALSE(Answered(With(Picture(), [](TPictureAnswer& A) { A.Aborted = true; })));
}

// The first argument counts the failures before the present one, so the tries are used up once it
// plus one reaches the second: 3 of 5 leaves one more, 4 of 5 leaves none, and with a single try
// the first failure is the last. The rows above with Failures 4 and Tries 5 rest on the same
// count.
TEST(PictureVerdict, TriesAreUsedUpByTheLastAllowedFailure) {
    EXPECT_FALSE(TriesUsedUp(0, 5));
    EXPECT_FALSE(TriesUsedUp(3, 5));
    EXPECT_TRUE(TriesUsedUp(4, 5));
    EXPECT_TRUE(TriesUsedUp(0, 1));
}

} // namespace

// The candidates of a srcset value and the largest of them.

#include "html/USrcSet.h"

#include "html/UMediaQueries.h"
#include "platform/StringList.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

constexpr double ScreenWidth = 1920;
constexpr double ScreenHeight = 1080;

bool IsHtmlSpace(char C) {
    return C == ' ' || C == '\t' || C == '\n' || C == '\f' || C == '\r';
}

bool IsDigit(char C) {
    return C >= '0' && C <= '9';
}

// One valid candidate of a srcset value; a descriptor that is absent is 0.
struct TCandidate {
    std::string_view Address;
    double Width{0};
    double Density{0};
    bool HasDensity{false};
};

// A number as "1", "0042" or "99999999999w" writes it: digits only.
std::optional<double> NonNegativeInteger(std::string_view S) {
    if (S.empty() || !std::all_of(S.begin(), S.end(), IsDigit)) {
        return std::nullopt;
    }
    return std::strtod(std::string(S).c_str(), nullptr);
}

// A number in the one form markup allows: "-", digits, "." and digits, an exponent; no "+",
// no "Infinity", no hexadecimal, nothing around it.
std::optional<double> FloatingPointNumber(std::string_view S) {
    size_t I = 0;
    const auto Digits = [&] {
        const size_t Start = I;
        while (I < S.size() && IsDigit(S[I])) {
            ++I;
        }
        return I > Start;
    };
    if (I < S.size() && S[I] == '-') {
        ++I;
    }
    const bool Whole = Digits();
    bool Fraction = false;
    if (I < S.size() && S[I] == '.') {
        ++I;
        Fraction = Digits();
        if (!Fraction) {
            return std::nullopt;
        }
    }
    if (!Whole && !Fraction) {
        return std::nullopt;
    }
    if (I < S.size() && (S[I] == 'e' || S[I] == 'E')) {
        ++I;
        if (I < S.size() && (S[I] == '-' || S[I] == '+')) {
            ++I;
        }
        if (!Digits()) {
            return std::nullopt;
        }
    }
    if (I != S.size()) {
        return std::nullopt;
    }
    return std::strtod(std::string(S).c_str(), nullptr);
}

// The descriptors of one candidate, checked as a browser checks them; nothing when the
// candidate is dropped.
std::optional<TCandidate> Described(std::string_view Address,
                                    const std::vector<std::string_view>& Descriptors) {
    TCandidate Candidate{Address};
    bool HasWidth = false;
    bool HasHeight = false;
    for (const std::string_view Descriptor : Descriptors) {
        const char Kind = Descriptor.back();
        const std::string_view Number = Descriptor.substr(0, Descriptor.size() - 1);
        if (Kind == 'w') {
            const std::optional<double> Width = NonNegativeInteger(Number);
            if (HasWidth || Candidate.HasDensity || !Width || *Width == 0) {
                return std::nullopt;
            }
            Candidate.Width = *Width;
            HasWidth = true;
        } else if (Kind == 'x') {
            const std::optional<double> Density = FloatingPointNumber(Number);
            if (HasWidth || Candidate.HasDensity || HasHeight || !Density || *Density < 0) {
                return std::nullopt;
            }
            Candidate.Density = *Density;
            Candidate.HasDensity = true;
        } else if (Kind == 'h') {
            // A height only travels with a width, and says nothing the choice uses.
            const std::optional<double> Height = NonNegativeInteger(Number);
            if (HasHeight || Candidate.HasDensity || !Height || *Height == 0) {
                return std::nullopt;
            }
            HasHeight = true;
        } else {
            return std::nullopt;
        }
    }
    if (HasHeight && !HasWidth) {
        return std::nullopt;
    }
    return Candidate;
}

std::vector<TCandidate> Candidates(std::string_view S) {
    std::vector<TCandidate> Out;
    size_t I = 0;
    while (true) {
        while (I < S.size() && (IsHtmlSpace(S[I]) || S[I] == ',')) {
            ++I;
        }
        if (I >= S.size()) {
            return Out;
        }
        const size_t Start = I;
        while (I < S.size() && !IsHtmlSpace(S[I])) {
            ++I;
        }
        std::string_view Address = S.substr(Start, I - Start);
        std::vector<std::string_view> Descriptors;
        if (Address.back() == ',') {
            // Commas that end the address end the candidate; they are not the address's own.
            while (Address.back() == ',') {
                Address.remove_suffix(1);
            }
        } else {
            while (I < S.size() && IsHtmlSpace(S[I])) {
                ++I;
            }
            // A descriptor runs to a blank or a comma; a comma inside parentheses is its own.
            size_t From = I;
            bool InParens = false;
            while (true) {
                if (I == S.size()) {
                    if (I > From) {
                        Descriptors.push_back(S.substr(From, I - From));
                    }
                    break;
                }
                const char C = S[I];
                if (InParens) {
                    InParens = C != ')';
                } else if (IsHtmlSpace(C)) {
                    if (I > From) {
                        Descriptors.push_back(S.substr(From, I - From));
                    }
                    From = I + 1;
                } else if (C == ',') {
                    if (I > From) {
                        Descriptors.push_back(S.substr(From, I - From));
                    }
                    ++I;
                    break;
                } else if (C == '(') {
                    InParens = true;
                }
                ++I;
            }
        }
        if (std::optional<TCandidate> Candidate = Described(Address, Descriptors)) {
            Out.push_back(*Candidate);
        }
    }
}

// A number, or a length in CSS pixels, as a size and the math functions in it compute.
struct TQuantity {
    double Value{0};
    bool IsLength{false};
};

// The pixels of one unit of a length; nothing for a unit that is no length.
std::optional<double> UnitPixels(std::string_view Unit) {
    const std::pair<std::string_view, double> Units[] = {
        {"px", 1},
        {"em", 16},
        {"rem", 16},
        {"ex", 8},
        {"ch", 8},
        {"vw", ScreenWidth / 100},
        {"vh", ScreenHeight / 100},
        {"vmin", ScreenHeight / 100},
        {"vmax", ScreenWidth / 100},
        {"in", 96},
        {"cm", 96 / 2.54},
        {"mm", 96 / 25.4},
        {"q", 96 / 101.6},
        {"pt", 96.0 / 72},
        {"pc", 16},
    };
    for (const auto& [Name, Pixels] : Units) {
        if (SameText(Unit, Name)) {
            return Pixels;
        }
    }
    return std::nullopt;
}

bool IsLetter(char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}

// Reads a size: a length, or calc(), min(), max() and clamp() over lengths and numbers.
class TSizeReader {
public:
    explicit TSizeReader(std::string_view Text) : FText(Text) {}

    // The whole text as one length; nothing when it is none or holds more.
    std::optional<double> Length() {
        const std::optional<TQuantity> Size = Value();
        SkipBlanks();
        if (!Size || FAt != FText.size()) {
            return std::nullopt;
        }
        // A plain zero is a length; math that comes out negative stops at zero.
        if (!Size->IsLength && !(Size->Value == 0 && !FUsedMath)) {
            return std::nullopt;
        }
        if (Size->Value < 0) {
            return FUsedMath ? std::optional<double>(0) : std::nullopt;
        }
        return Size->Value;
    }

private:
    void SkipBlanks() {
        while (FAt < FText.size() && IsHtmlSpace(FText[FAt])) {
            ++FAt;
        }
    }

    bool Take(char C) {
        SkipBlanks();
        if (FAt < FText.size() && FText[FAt] == C) {
            ++FAt;
            return true;
        }
        return false;
    }

    std::optional<TQuantity> Sum() {
        std::optional<TQuantity> Left = Product();
        while (Left) {
            const bool Plus = Take('+');
            if (!Plus && !Take('-')) {
                return Left;
            }
            const std::optional<TQuantity> Right = Product();
            if (!Right || Right->IsLength != Left->IsLength) {
                return std::nullopt;
            }
            Left->Value += Plus ? Right->Value : -Right->Value;
        }
        return Left;
    }

    std::optional<TQuantity> Product() {
        std::optional<TQuantity> Left = Value();
        while (Left) {
            const bool Times = Take('*');
            if (!Times && !Take('/')) {
                return Left;
            }
            const std::optional<TQuantity> Right = Value();
            if (!Right || (Times && Left->IsLength && Right->IsLength) ||
                (!Times && (Right->IsLength || Right->Value == 0))) {
                return std::nullopt;
            }
            Left->IsLength = Left->IsLength || Right->IsLength;
            Left->Value = Times ? Left->Value * Right->Value : Left->Value / Right->Value;
        }
        return Left;
    }

    std::optional<TQuantity> Value() {
        // Nesting past any real page's is refused before it can exhaust the stack.
        if (++FDepth > 32) {
            return std::nullopt;
        }
        std::optional<TQuantity> Result = NestedValue();
        --FDepth;
        return Result;
    }

    std::optional<TQuantity> NestedValue() {
        SkipBlanks();
        if (FMath && Take('(')) {
            std::optional<TQuantity> Inner = Sum();
            return Inner && Take(')') ? Inner : std::nullopt;
        }
        const size_t Start = FAt;
        while (FAt < FText.size() && (IsLetter(FText[FAt]) || FText[FAt] == '-')) {
            ++FAt;
        }
        if (FAt > Start && FAt < FText.size() && FText[FAt] == '(') {
            ++FAt;
            return Function(LowerCase(FText.substr(Start, FAt - 1 - Start)));
        }
        FAt = Start;
        return Dimension();
    }

    std::optional<TQuantity> Function(const std::string& Name) {
        const bool WasMath = FMath;
        FMath = true;
        FUsedMath = true;
        std::vector<TQuantity> Arguments;
        do {
            const std::optional<TQuantity> Argument = Sum();
            if (!Argument || (!Arguments.empty() && Argument->IsLength != Arguments[0].IsLength)) {
                return std::nullopt;
            }
            Arguments.push_back(*Argument);
        } while (Name != "calc" && Take(','));
        FMath = WasMath;
        if (!Take(')')) {
            return std::nullopt;
        }
        const auto Less = [](const TQuantity& A, const TQuantity& B) { return A.Value < B.Value; };
        if (Name == "calc" && Arguments.size() == 1) {
            return Arguments[0];
        }
        if (Name == "min") {
            return *std::min_element(Arguments.begin(), Arguments.end(), Less);
        }
        if (Name == "max") {
            return *std::max_element(Arguments.begin(), Arguments.end(), Less);
        }
        if (Name == "clamp" && Arguments.size() == 3) {
            return TQuantity{
                std::max(Arguments[0].Value, std::min(Arguments[1].Value, Arguments[2].Value)),
                Arguments[0].IsLength};
        }
        return std::nullopt;
    }

    // A number with its unit, if any: "12px", "2.5em", "0", "1e1vw".
    std::optional<TQuantity> Dimension() {
        const size_t Start = FAt;
        if (FAt < FText.size() && (FText[FAt] == '-' || FText[FAt] == '+')) {
            ++FAt;
        }
        const size_t Digits = FAt;
        while (FAt < FText.size() && (IsDigit(FText[FAt]) || FText[FAt] == '.')) {
            ++FAt;
        }
        if (FAt == Digits) {
            return std::nullopt;
        }
        // An "e" starts an exponent only when digits follow; otherwise it starts a unit ("em").
        if (FAt + 1 < FText.size() && (FText[FAt] == 'e' || FText[FAt] == 'E')) {
            size_t After = FAt + 1;
            if (After < FText.size() && (FText[After] == '-' || FText[After] == '+')) {
                ++After;
            }
            if (After < FText.size() && IsDigit(FText[After])) {
                FAt = After;
                while (FAt < FText.size() && IsDigit(FText[FAt])) {
                    ++FAt;
                }
            }
        }
        const std::string Number(FText.substr(Start, FAt - Start));
        char* End = nullptr;
        const double Value = std::strtod(Number.c_str(), &End);
        if (End != Number.c_str() + Number.size()) {
            return std::nullopt;
        }
        const size_t UnitStart = FAt;
        while (FAt < FText.size() && IsLetter(FText[FAt])) {
            ++FAt;
        }
        if (FAt == UnitStart) {
            return TQuantity{Value, false};
        }
        const std::optional<double> Pixels = UnitPixels(FText.substr(UnitStart, FAt - UnitStart));
        if (!Pixels) {
            return std::nullopt;
        }
        return TQuantity{Value * *Pixels, true};
    }

    std::string_view FText;
    size_t FAt{0};
    // Inside a math function, where numbers, operators and parentheses may stand.
    bool FMath{false};
    bool FUsedMath{false};
    int FDepth{0};
};

// A length of a "sizes" value in CSS pixels; nothing when it is none (a percentage, a negative
// length, a number without a unit other than 0).
std::optional<double> Length(std::string_view Text) {
    return TSizeReader(Text).Length();
}

} // namespace

double SlotWidth(std::string_view Sizes) {
    int Depth = 0;
    size_t Start = 0;
    for (size_t I = 0; I <= Sizes.size(); ++I) {
        if (I < Sizes.size() && Sizes[I] != ',') {
            Depth += Sizes[I] == '(' ? 1 : Sizes[I] == ')' && Depth > 0 ? -1 : 0;
            continue;
        }
        if (I < Sizes.size() && Depth > 0) {
            continue;
        }
        // Each entry is "[media condition] size"; the first whose condition holds gives the size.
        std::string_view Entry = Trim(Sizes.substr(Start, I - Start));
        Start = I + 1;
        // The size is the last component: a function with its arguments, or a run of non-blanks.
        size_t Last = Entry.size();
        if (Entry.ends_with(')')) {
            int Nesting = 0;
            while (Last > 0) {
                --Last;
                Nesting += Entry[Last] == ')' ? 1 : Entry[Last] == '(' ? -1 : 0;
                if (Nesting == 0) {
                    break;
                }
            }
            while (Last > 0 && (IsLetter(Entry[Last - 1]) || Entry[Last - 1] == '-')) {
                --Last;
            }
        } else {
            while (Last > 0 && !IsHtmlSpace(Entry[Last - 1]) && Entry[Last - 1] != ')') {
                --Last;
            }
        }
        const std::string_view Size = Entry.substr(Last);
        const std::optional<double> Pixels =
            SameText(Size, "auto") ? std::optional<double>(ScreenWidth) : Length(Size);
        if (!Pixels) {
            continue;
        }
        const std::string_view Condition = Trim(Entry.substr(0, Last));
        if (Condition.empty() || MatchesWideScreen(Condition)) {
            return *Pixels;
        }
    }
    return ScreenWidth;
}

std::string LargestCandidate(std::string_view SrcSet, std::string_view Sizes) {
    const std::vector<TCandidate> All = Candidates(SrcSet);
    bool AnyWidth = false;
    bool AllWidths = true;
    for (const TCandidate& Candidate : All) {
        AnyWidth = AnyWidth || Candidate.Width > 0;
        AllWidths = AllWidths && Candidate.Width > 0;
    }
    // Widths compare among themselves; in a mixed set each stands for the density it gives in
    // its slot, as a candidate without a descriptor stands for 1x.
    const double Slot = AnyWidth && !AllWidths ? SlotWidth(Sizes) : 1;
    const TCandidate* Best = nullptr;
    double BestValue = 0;
    for (const TCandidate& Candidate : All) {
        const double Value = Candidate.Width > 0    ? (Slot > 0 ? Candidate.Width / Slot : HUGE_VAL)
                             : Candidate.HasDensity ? Candidate.Density
                                                    : 1;
        if (Best == nullptr || Value > BestValue) {
            Best = &Candidate;
            BestValue = Value;
        }
    }
    return Best == nullptr ? std::string() : std::string(Best->Address);
}

std::string LargestCandidate(std::string_view SrcSet) {
    return LargestCandidate(SrcSet, {});
}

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

// A length of a "sizes" value in CSS pixels; nothing when it is none (a percentage, a negative
// length, a number without a unit other than 0, a function).
std::optional<double> Length(std::string_view Text) {
    size_t I = 0;
    while (I < Text.size() && (IsDigit(Text[I]) || Text[I] == '.' || Text[I] == '-' ||
                               Text[I] == '+' || Text[I] == 'e' || Text[I] == 'E')) {
        ++I;
    }
    // An "e" may start the unit ("2em", "1ex") rather than an exponent.
    while (I > 0 && (Text[I - 1] == 'e' || Text[I - 1] == 'E')) {
        --I;
    }
    const std::string Number(Text.substr(0, I));
    char* End = nullptr;
    const double Value = std::strtod(Number.c_str(), &End);
    if (Number.empty() || End != Number.c_str() + Number.size() || Value < 0) {
        return std::nullopt;
    }
    const std::string Unit = LowerCase(Text.substr(I));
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
    if (Unit.empty()) {
        return Value == 0 ? std::optional<double>(0) : std::nullopt;
    }
    for (const auto& [Name, Pixels] : Units) {
        if (Unit == Name) {
            return Value * Pixels;
        }
    }
    return std::nullopt;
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
        size_t Last = Entry.size();
        while (Last > 0 && !IsHtmlSpace(Entry[Last - 1]) && Entry[Last - 1] != ')') {
            --Last;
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

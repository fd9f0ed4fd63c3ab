// The candidates of a srcset value and the largest of them.

#include "html/USrcSet.h"

#include "platform/StringList.h"

#include <cstdlib>
#include <vector>

namespace {

bool IsHtmlSpace(char C) {
    return C == ' ' || C == '\t' || C == '\n' || C == '\f' || C == '\r';
}

// One candidate of a srcset value; a descriptor that is absent or unreadable is 0.
struct TCandidate {
    std::string_view Address;
    double Width{0};
    double Density{0};
};

std::vector<TCandidate> Candidates(std::string_view S) {
    std::vector<TCandidate> Out;
    size_t I = 0;
    while (I < S.size()) {
        while (I < S.size() && (IsHtmlSpace(S[I]) || S[I] == ',')) {
            ++I;
        }
        if (I >= S.size()) {
            break;
        }
        const size_t Start = I;
        while (I < S.size() && !IsHtmlSpace(S[I])) {
            ++I;
        }
        TCandidate Candidate;
        Candidate.Address = S.substr(Start, I - Start);
        // An address that ends in commas ends the candidate; the commas are not its own.
        if (Candidate.Address.back() == ',') {
            while (!Candidate.Address.empty() && Candidate.Address.back() == ',') {
                Candidate.Address.remove_suffix(1);
            }
            if (!Candidate.Address.empty()) {
                Out.push_back(Candidate);
            }
            continue;
        }
        // The descriptors run to the next comma outside parentheses.
        int Depth = 0;
        const size_t From = I;
        while (I < S.size() && (S[I] != ',' || Depth > 0)) {
            Depth += S[I] == '(' ? 1 : S[I] == ')' && Depth > 0 ? -1 : 0;
            ++I;
        }
        const std::string_view Descriptors = S.substr(From, I - From);
        for (size_t D = 0; D < Descriptors.size();) {
            while (D < Descriptors.size() && IsHtmlSpace(Descriptors[D])) {
                ++D;
            }
            const size_t TokenStart = D;
            while (D < Descriptors.size() && !IsHtmlSpace(Descriptors[D])) {
                ++D;
            }
            const std::string_view Token = Descriptors.substr(TokenStart, D - TokenStart);
            if (Token.size() < 2) {
                continue;
            }
            const std::string Number(Token.substr(0, Token.size() - 1));
            char* End = nullptr;
            const double Value = std::strtod(Number.c_str(), &End);
            if (End != Number.c_str() + Number.size() || !(Value > 0)) {
                continue;
            }
            const char Kind = AsciiLower(Token.back());
            if (Kind == 'w') {
                Candidate.Width = Value;
            } else if (Kind == 'x') {
                Candidate.Density = Value;
            }
        }
        Out.push_back(Candidate);
    }
    return Out;
}

} // namespace

std::string LargestCandidate(std::string_view SrcSet) {
    const std::vector<TCandidate> All = Candidates(SrcSet);
    if (All.empty()) {
        return {};
    }
    const TCandidate* Best = nullptr;
    for (const TCandidate& Candidate : All) {
        if (Candidate.Width > 0 && (Best == nullptr || Candidate.Width > Best->Width)) {
            Best = &Candidate;
        }
    }
    if (Best == nullptr) {
        double BestDensity = 0;
        for (const TCandidate& Candidate : All) {
            const double Density = Candidate.Density > 0 ? Candidate.Density : 1;
            if (Best == nullptr || Density > BestDensity) {
                Best = &Candidate;
                BestDensity = Density;
            }
        }
    }
    return std::string(Best->Address);
}

/*
 * Computes two phonetic keys for a word, a primary and an alternate, so that words spelled
 * differently but sounding alike can be matched. The constructor upper-cases and pads the word,
 * then a cursor walks over it while the rule for the current letter appends to both keys and says
 * where to go on. Rules look behind and ahead in the word but never change it, so their results
 * depend only on the cursor and the word. Within a letter the first rule that fits usually
 * returns, which makes the order of the tests part of the behaviour.
 */
#include "transcription/double_metaphone.hpp"

#include <initializer_list>

namespace zarn::transcription {
namespace {

class Encoder {
 public:
  Encoder(std::string_view word, std::size_t max_length) : max_(max_length) {
    // Works byte by byte and changes only ASCII a to z. Other bytes stay as they are and are later
    // passed over by the default case of step.
    for (char c : word) w_.push_back(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
    // Taken before the padding is added, so length_ and last_ describe the real word; last_ is -1
    // for an empty one.
    length_ = int(w_.size());
    last_ = length_ - 1;
    w_ += "     ";  // look-ahead past the end sees blanks, as the rules expect
    // Decided once for the whole word: a W or K anywhere changes how G, J, R, S and Z are treated.
    slavo_germanic_ = w_.find('W') != std::string::npos || w_.find('K') != std::string::npos ||
                      w_.find("CZ") != std::string::npos || w_.find("WITZ") != std::string::npos;
  }

  MetaphoneKeys run() {
    if (length_ < 1) return {};
    int cur = 0;
    // The first letter of these pairs is silent, so "knight" starts at its N and gives NT.
    if (at(0, {"GN", "KN", "PN", "WR", "PS"})) cur += 1;
    if (get(0) == 'X') {  // initial X sounds as S ("Xavier")
      add("S");
      cur += 1;
    }
    while ((primary_.size() < max_ || alternate_.size() < max_) && cur < length_) cur = step(cur);
    // A rule can add two characters at once, and the loop runs until both keys are full, so either
    // key may overshoot the limit.
    if (primary_.size() > max_) primary_.resize(max_);
    if (alternate_.size() > max_) alternate_.resize(max_);
    return {primary_, alternate_};
  }

 private:
  // Reading outside the padded word gives a zero character, which is no vowel and equals no
  // letter, so rules may look behind the first letter without a check of their own.
  char get(int pos) const { return pos < 0 || pos >= int(w_.size()) ? '\0' : w_[std::size_t(pos)]; }
  // True when one of the options stands exactly at start. A negative start is false, so a negated
  // look-behind holds at the beginning of the word.
  bool at(int start, std::initializer_list<std::string_view> options) const {
    if (start < 0) return false;
    for (auto o : options)
      if (std::size_t(start) + o.size() <= w_.size() &&
          std::string_view(w_).substr(std::size_t(start), o.size()) == o)
        return true;
    return false;
  }
  bool vowel(int pos) const {
    char c = get(pos);
    return c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U' || c == 'Y';
  }
  // The blank in "VAN " keeps "vance" out, while the padding lets the bare word "van" match.
  bool germanic() const { return at(0, {"VAN ", "VON "}) || at(0, {"SCH"}); }
  void add(std::string_view main) { add(main, main); }
  // The two keys may grow by different amounts: an empty string adds nothing to its key, while a
  // blank is a real character that counts towards the length.
  void add(std::string_view main, std::string_view alt) {
    primary_ += main;
    alternate_ += alt;
  }

  // Each of these takes the position of the current letter and returns the next one to read. The
  // result must be greater than cur, or the loop in run would not end.
  int step(int cur);
  int step_c(int cur);
  int step_g(int cur);
  int step_s(int cur);

  // Upper-cased word plus padding; use length_ or last_, not its size, to find the end of the
  // word.
  std::string w_;
  std::size_t max_;
  int length_ = 0;
  int last_ = 0;
  bool slavo_germanic_ = false;
  std::string primary_;
  std::string alternate_;
};

// Goes from special spellings to the plain K at the bottom. CHIA must be tested before the general
// CH block, which would otherwise take it.
int Encoder::step_c(int cur) {
  // Germanic "-ach-" ("bacher", "macher"), not "-achi-"/"-ache-".
  if (cur > 1 && !vowel(cur - 2) && at(cur - 1, {"ACH"}) && get(cur + 2) != 'I' &&
      (get(cur + 2) != 'E' || at(cur - 2, {"BACHER", "MACHER"}))) {
    add("K");
    return cur + 2;
  }
  if (cur == 0 && at(cur, {"CAESAR"})) {
    add("S");
    return cur + 2;
  }
  if (at(cur, {"CHIA"})) {  // "chianti"
    add("K");
    return cur + 2;
  }
  if (at(cur, {"CH"})) {
    if (cur > 0 && at(cur, {"CHAE"})) {  // "michael"
      add("K", "X");
      return cur + 2;
    }
    // Greek roots: "chemistry", "chorus"
    if (cur == 0 && (at(cur + 1, {"HARAC", "HARIS"}) || at(cur + 1, {"HOR", "HYM", "HIA", "HEM"})) &&
        !at(0, {"CHORE"})) {
      add("K");
      return cur + 2;
    }
    // The blank in the last list is the padding, so a final CH after one of these vowels is K:
    // "tech" gives TK.
    if (germanic() || at(cur - 2, {"ORCHES", "ARCHIT", "ORCHID"}) || at(cur + 2, {"T", "S"}) ||
        ((at(cur - 1, {"A", "O", "U", "E"}) || cur == 0) &&
         at(cur + 2, {"L", "R", "N", "M", "B", "H", "F", "V", "W", " "}))) {
      add("K");
    } else if (cur > 0) {
      if (at(0, {"MC"}))
        add("K");
      else
        add("X", "K");
    } else {
      add("X");
    }
    return cur + 2;
  }
  if (at(cur, {"CZ"}) && !at(cur - 2, {"WICZ"})) {  // "czerny"
    add("S", "X");
    return cur + 2;
  }
  if (at(cur + 1, {"CIA"})) {  // "focaccia"
    add("X");
    return cur + 3;
  }
  // "accident" takes KS because an initial A precedes the pair, and "success" because of UCCES. In
  // "McClellan" the pair falls through to the end of the method, where both letters still make a
  // single K.
  if (at(cur, {"CC"}) && !(cur == 1 && get(0) == 'M')) {  // not "McClellan"
    if (at(cur + 2, {"I", "E", "H"}) && !at(cur + 2, {"HU"})) {
      if ((cur == 1 && get(cur - 1) == 'A') || at(cur - 1, {"UCCEE", "UCCES"}))
        add("KS");  // "accident"
      else
        add("X");  // "bacci"
      return cur + 3;
    }
    add("K");
    return cur + 2;
  }
  if (at(cur, {"CK", "CG", "CQ"})) {
    add("K");
    return cur + 2;
  }
  if (at(cur, {"CI", "CE", "CY"})) {
    if (at(cur, {"CIO", "CIE", "CIA"}))
      add("S", "X");
    else
      add("S");
    return cur + 2;
  }
  add("K");
  if (at(cur + 1, {" C", " Q", " G"})) return cur + 3;  // "mac caffrey"
  if (at(cur + 1, {"C", "K", "Q"}) && !at(cur + 1, {"CE", "CI"})) return cur + 2;
  return cur + 1;
}

int Encoder::step_g(int cur) {
  if (get(cur + 1) == 'H') {
    if (cur > 0 && !vowel(cur - 1)) {
      add("K");
      return cur + 2;
    }
    if (cur == 0) {  // "ghislane", "ghiradelli"
      if (get(cur + 2) == 'I')
        add("J");
      else
        add("K");
      return cur + 2;
    }
    // Parker's rule: "hugh", "bough", "broughton"
    if ((cur > 1 && at(cur - 2, {"B", "H", "D"})) || (cur > 2 && at(cur - 3, {"B", "H", "D"})) ||
        (cur > 3 && at(cur - 4, {"B", "H"}))) {
      return cur + 2;
    }
    if (cur > 2 && get(cur - 1) == 'U' && at(cur - 3, {"C", "G", "L", "R", "T"}))
      add("F");  // "laugh"
    else if (cur > 0 && get(cur - 1) != 'I')
      add("K");
    return cur + 2;
  }
  if (get(cur + 1) == 'N') {
    // Decides which key gets the hard G. "signal" has N first and KN as alternate, while "wagner"
    // has KN in both because its W marks the word as Slavo-Germanic.
    if (cur == 1 && vowel(0) && !slavo_germanic_) {
      add("KN", "N");
    } else if (!at(cur + 2, {"EY"}) && get(cur + 1) != 'Y' && !slavo_germanic_) {
      add("N", "KN");
    } else {
      add("KN");
    }
    return cur + 2;
  }
  if (at(cur + 1, {"LI"}) && !slavo_germanic_) {  // "tagliaro"
    add("KL", "L");
    return cur + 2;
  }
  if (cur == 0 && (get(cur + 1) == 'Y' ||
                   at(cur + 1, {"ES", "EP", "EB", "EL", "EY", "IB", "IL", "IN", "IE", "EI", "ER"}))) {
    add("K", "J");
    return cur + 2;
  }
  // Here the hard sound comes first, as in "finger". The excluded words go on to the next test,
  // where "danger" gets J first and K as alternate.
  if ((at(cur + 1, {"ER"}) || get(cur + 1) == 'Y') && !at(0, {"DANGER", "RANGER", "MANGER"}) &&
      !at(cur - 1, {"E", "I"}) && !at(cur - 1, {"RGY", "OGY"})) {
    add("K", "J");
    return cur + 2;
  }
  if (at(cur + 1, {"E", "I", "Y"}) || at(cur - 1, {"AGGI", "OGGI"})) {
    if (germanic() || at(cur + 1, {"ET"}))
      add("K");
    else if (at(cur + 1, {"IER "}))
      add("J");
    else
      add("J", "K");
    return cur + 2;
  }
  add("K");
  return get(cur + 1) == 'G' ? cur + 2 : cur + 1;
}

int Encoder::step_s(int cur) {
  if (at(cur - 1, {"ISL", "YSL"})) return cur + 1;  // "island", "carlisle"
  if (cur == 0 && at(cur, {"SUGAR"})) {
    add("X", "S");
    return cur + 1;
  }
  if (at(cur, {"SH"})) {
    if (at(cur + 1, {"HEIM", "HOEK", "HOLM", "HOLZ"}))
      add("S");
    else
      add("X");
    return cur + 2;
  }
  if (at(cur, {"SIO", "SIA"}) || at(cur, {"SIAN"})) {
    if (!slavo_germanic_)
      add("S", "X");
    else
      add("S");
    return cur + 3;
  }
  // "smith" meets "schmidt", "snider" meets "schneider"; Slavic "-sz-"
  if ((cur == 0 && at(cur + 1, {"M", "N", "L", "W"})) || at(cur + 1, {"Z"})) {
    add("S", "X");
    return at(cur + 1, {"Z"}) ? cur + 2 : cur + 1;
  }
  if (at(cur, {"SC"})) {
    if (get(cur + 2) == 'H') {
      if (at(cur + 3, {"OO", "ER", "EN", "UY", "ED", "EM"})) {  // Dutch "school", "schooner"
        if (at(cur + 3, {"ER", "EN"}))
          add("X", "SK");
        else
          add("SK");
        return cur + 3;
      }
      // Crosses over with the S rule above: "schmidt" gives XMT and SMT, "smith" gives SM0 and
      // XMT, so the two meet on XMT.
      if (cur == 0 && !vowel(3) && get(3) != 'W')
        add("X", "S");
      else
        add("X");
      return cur + 3;
    }
    if (at(cur + 2, {"I", "E", "Y"})) {
      add("S");
      return cur + 3;
    }
    add("SK");
    return cur + 3;
  }
  if (cur == last_ && at(cur - 2, {"AI", "OI"}))
    add("", "S");  // French "artois"
  else
    add("S");
  return at(cur + 1, {"S", "Z"}) ? cur + 2 : cur + 1;
}

int Encoder::step(int cur) {
  const char c = get(cur);
  switch (c) {
    case 'A':
    case 'E':
    case 'I':
    case 'O':
    case 'U':
    case 'Y':
      // A vowel counts only as the first letter, and all of them become A there; elsewhere they
      // are skipped.
      if (cur == 0) add("A");
      return cur + 1;
    case 'B':
      add("P");
      return get(cur + 1) == 'B' ? cur + 2 : cur + 1;
    case 'C':
      return step_c(cur);
    case 'D':
      if (at(cur, {"DG"})) {
        if (at(cur + 2, {"I", "E", "Y"})) {  // "edge"
          add("J");
          return cur + 3;
        }
        add("TK");  // "edgar"
        return cur + 2;
      }
      add("T");
      return at(cur, {"DT", "DD"}) ? cur + 2 : cur + 1;
    case 'F':
      add("F");
      return get(cur + 1) == 'F' ? cur + 2 : cur + 1;
    case 'G':
      return step_g(cur);
    case 'H':
      // H is heard only before a vowel, and at the start or after another vowel. Skipping two
      // letters loses nothing, since a vowel past the start adds nothing.
      if ((cur == 0 || vowel(cur - 1)) && vowel(cur + 1)) {
        add("H");
        return cur + 2;
      }
      return cur + 1;
    case 'J':
      if (at(cur, {"JOSE"}) || at(0, {"SAN "})) {  // Spanish "jose", "san jacinto"
        // The blank after JOSE means the name stands alone; "joseph" takes the other branch and
        // gets J with H as alternate.
        if ((cur == 0 && get(cur + 4) == ' ') || at(0, {"SAN "}))
          add("H");
        else
          add("J", "H");
        return cur + 1;
      }
      if (cur == 0 && !at(cur, {"JOSE"})) {
        add("J", "A");  // "Yankelovich" / "Jankelowicz"
      } else if (vowel(cur - 1) && !slavo_germanic_ && (get(cur + 1) == 'A' || get(cur + 1) == 'O')) {
        add("J", "H");
      } else if (cur == last_) {
        // The alternate gets a blank, not nothing, so both keys grow by one character.
        add("J", " ");
      } else if (!at(cur + 1, {"L", "T", "K", "S", "N", "M", "B", "Z"}) && !at(cur - 1, {"S", "K", "L"})) {
        add("J");
      }
      return get(cur + 1) == 'J' ? cur + 2 : cur + 1;
    case 'K':
      add("K");
      return get(cur + 1) == 'K' ? cur + 2 : cur + 1;
    case 'L':
      if (get(cur + 1) == 'L') {
        // Spanish "cabrillo", "gallegos"
        if ((cur == length_ - 3 && at(cur - 1, {"ILLO", "ILLA", "ALLE"})) ||
            ((at(last_ - 1, {"AS", "OS"}) || at(last_, {"A", "O"})) && at(cur - 1, {"ALLE"}))) {
          // In "cabrillo" the primary key is KPRL and the alternate KPR followed by a blank.
          add("L", " ");
          return cur + 2;
        }
        add("L");
        return cur + 2;
      }
      add("L");
      return cur + 1;
    case 'M':
      add("M");
      // The B of a final UMB, or of UMB before ER, is silent and skipped with the M: "thumb" gives
      // 0M and TM.
      if ((at(cur - 1, {"UMB"}) && (cur + 1 == last_ || at(cur + 2, {"ER"}))) || get(cur + 1) == 'M')
        return cur + 2;
      return cur + 1;
    case 'N':
      add("N");
      return get(cur + 1) == 'N' ? cur + 2 : cur + 1;
    case 'P':
      if (get(cur + 1) == 'H') {
        add("F");
        return cur + 2;
      }
      add("P");
      return at(cur + 1, {"P", "B"}) ? cur + 2 : cur + 1;  // "campbell", "raspberry"
    case 'Q':
      add("K");
      return get(cur + 1) == 'Q' ? cur + 2 : cur + 1;
    case 'R':
      // French "rogier", but not "hochmeier"
      if (cur == last_ && !slavo_germanic_ && at(cur - 2, {"IE"}) && !at(cur - 4, {"ME", "MA"}))
        add("", "R");
      else
        add("R");
      return get(cur + 1) == 'R' ? cur + 2 : cur + 1;
    case 'S':
      return step_s(cur);
    case 'T':
      if (at(cur, {"TION"})) {
        add("X");
        return cur + 3;
      }
      if (at(cur, {"TIA", "TCH"})) {
        add("X");
        return cur + 3;
      }
      // The digit 0 stands for the TH sound. For TTH the cursor lands on the H, which adds nothing
      // because it follows a T, so "matthew" gets one TH.
      if (at(cur, {"TH"}) || at(cur, {"TTH"})) {
        if (at(cur + 2, {"OM", "AM"}) || germanic())
          add("T");  // "thomas", "thames"
        else
          add("0", "T");
        return cur + 2;
      }
      add("T");
      return at(cur + 1, {"T", "D"}) ? cur + 2 : cur + 1;
    case 'V':
      add("F");
      return get(cur + 1) == 'V' ? cur + 2 : cur + 1;
    case 'W':
      if (at(cur, {"WR"})) {
        add("R");
        return cur + 2;
      }
      // Does not return, so an initial W still meets the tests below: "witz" gives ATS and FFX.
      if (cur == 0 && (vowel(cur + 1) || at(cur, {"WH"}))) {
        if (vowel(cur + 1))
          add("A", "F");  // "Wasserman" meets "Vasserman"
        else
          add("A");
      }
      if ((cur == last_ && vowel(cur - 1)) || at(cur - 1, {"EWSKI", "EWSKY", "OWSKI", "OWSKY"}) ||
          at(0, {"SCH"})) {
        add("", "F");  // "Arnow" meets "Arnoff"
        return cur + 1;
      }
      if (at(cur, {"WICZ", "WITZ"})) {  // Polish "filipowicz"
        add("TS", "FX");
        return cur + 4;
      }
      // In other places W is silent in both keys.
      return cur + 1;
    case 'X':
      // French "breaux"
      if (!(cur == last_ && (at(cur - 3, {"IAU", "EAU"}) || at(cur - 2, {"AU", "OU"})))) add("KS");
      return at(cur + 1, {"C", "X"}) ? cur + 2 : cur + 1;
    case 'Z':
      if (get(cur + 1) == 'H') {  // pinyin "zhao"
        add("J");
        return cur + 2;
      }
      if (at(cur + 1, {"ZO", "ZI", "ZA"}) || (slavo_germanic_ && cur > 0 && get(cur - 1) != 'T'))
        add("S", "TS");
      else
        add("S");
      return get(cur + 1) == 'Z' ? cur + 2 : cur + 1;
    default:
      // Blanks, digits, punctuation and non-ASCII bytes add nothing to either key.
      return cur + 1;
  }
}

}  // namespace

// The limit applies to each key separately, and an empty word gives two empty keys. A fresh
// encoder per call means no state is carried from one word to the next.
MetaphoneKeys double_metaphone(std::string_view word, std::size_t max_length) {
  return Encoder(word, max_length).run();
}

}  // namespace zarn::transcription

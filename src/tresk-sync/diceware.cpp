// The pairing word list and the code's reading and drawing.
#include <algorithm>

#include <fmt/format.h>

#include "tresk/crypto/random.hpp"
#include "tresk/sync/diceware.hpp"

namespace tresk::sync::diceware {

namespace {

// Short, common, concrete words; homophones and near-homophones of each
// other or of common words (berry/bury, desert/dessert, diary/dairy, ...)
// were left out so that a code read aloud arrives intact.
constexpr std::array<std::string_view, kListSize> kWords{

    "acid","acorn","actor","adult","agent","alarm","album","amber","ankle","apple",
    "apron","arena","arrow","atlas","award","bacon","badge","bagel","baker","banjo",
    "barn","basin","beach","beard","bench","bike","bird","blade","blank","blaze",
    "bloom","boat","bonus","book","boot","bottle","brain","brick","bride","brush",
    "bucket","bugle","cabin","cable","cactus","camel","camera","candle","candy","canoe",
    "canyon","cargo","carpet","castle","chalk","chart","cheese","cherry","chess","chief",
    "chin","cider","cinema","circle","clamp","cliff","clock","cloud","clown","coast",
    "cobra","cocoa","comet","cotton","couch","crab","crane","crayon","cream","crown",
    "cube","curtain","daisy","dance","delta","denim","dock","doctor","dolphin","donkey",
    "door","dragon","drum","duck","eagle","earth","easel","echo","elbow","engine",
    "fabric","falcon","farm","feather","fence","field","finger","flag","flame","flask",
    "fleet","forest","fork","fossil","fox","frog","fruit","galaxy","garden","garlic",
    "gecko","giant","ginger","glass","globe","glove","goat","gold","grape","gravel",
    "guitar","hammer","harbor","hat","hawk","helmet","honey","hook","hotel","igloo",
    "island","ivory","jacket","jaguar","jelly","jewel","jungle","kayak","kettle","king",
    "kite","kitten","koala","ladder","lake","lamp","lemon","lizard","lobster","lotus",
    "magnet","mango","maple","marble","market","meadow","melon","mirror","monkey","moon",
    "motor","mountain","mouse","muffin","museum","napkin","needle","nest","noodle","ocean",
    "olive","onion","orange","orbit","oven","owl","paddle","palace","panda","paper",
    "parrot","pasta","peanut","pencil","pepper","piano","pillow","pilot","pirate","planet",
    "pocket","pony","potato","pumpkin","puzzle","quartz","rabbit","radio","raft","ribbon",
    "river","robot","rocket","ruby","saddle","salad","salmon","sandal","school","shadow",
    "shark","sheep","shell","ship","shovel","silver","skate","snail","snake","spider",
    "spoon","squid","star","statue","stone","sugar","summer","table","tiger","tomato",
    "tractor","tulip","turtle","umbrella","valley","velvet","violin","wagon","walnut","whale",
    "window","winter","wizard","wolf","yogurt","zebra",
};

// A run of these counts as one break, so mixed forms such as ", " or " -" work. The hyphen and
// comma are safe to include because no list word contains either.
bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == ',' || c == '-';
}

}  // namespace

// The order is part of the contract: canonicalize finds words by binary search, so a word added
// out of order could be missed.
const std::array<std::string_view, kListSize>& word_list() noexcept { return kWords; }

// For a wrong count detail_ holds the number of words found; otherwise it holds the first word not
// in the list, already in lower case.
std::string DicewareError::message() const {
  if (kind_ == Kind::WrongCount) return fmt::format("expected {} words, got {}", kWordCount, detail_);
  return fmt::format("unknown word: {}", detail_);
}

std::vector<base::SecretString> generate_code() {
  // 256 words: one byte picks one word with no bias.
  std::array<std::uint8_t, kWordCount> picks{};
  // The words depend on these bytes alone, so they have to come from the cryptographic source and
  // not from an ordinary generator.
  crypto::fill_random(picks);
  std::vector<base::SecretString> words;
  words.reserve(kWordCount);
  // A byte runs from 0 to 255, so the list must have 256 entries: with fewer the index could pass
  // the end, with more some words would never be drawn. Words may repeat within a code.
  for (std::uint8_t pick : picks) words.emplace_back(kWords[pick]);
  // The picks give away the code as surely as the words do, so they are wiped before the array
  // goes out of scope.
  base::secure_zero(picks.data(), picks.size());
  return words;
}

// Brings a typed code to one form: lower case, single spaces, no space at either end. "APPLE,
// River-tiger ..." becomes "apple river tiger ...", so different ways of typing one code give the
// same string.
std::expected<base::SecretString, DicewareError> canonicalize(std::string_view code) {
  std::vector<base::SecretString> words;
  std::size_t i = 0;
  while (i < code.size()) {
    while (i < code.size() && is_separator(code[i])) ++i;
    const std::size_t start = i;
    while (i < code.size() && !is_separator(code[i])) ++i;
    // Only separators were left, so no empty word is added for trailing ones.
    if (i == start) break;
    base::SecretString word(code.substr(start, i - start));
    // Lowers ASCII letters only; other bytes stay and fail the list lookup.
    for (char& c : word) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    words.push_back(std::move(word));
  }
  // The count is checked before the words, so seven words with one unknown are reported as a wrong
  // count.
  if (words.size() != kWordCount) return std::unexpected(DicewareError::wrong_count(words.size()));
  base::SecretString joined;
  for (const auto& word : words) {
    // Whole words only: "rivers" is refused although "river" is listed. The first unknown word, in
    // typing order, is the one reported.
    if (!std::binary_search(kWords.begin(), kWords.end(), word.view()))
      return std::unexpected(DicewareError::unknown_word(std::string(word.view())));
    if (!joined.empty()) joined.push_back(' ');
    joined.append(word.view());
  }
  return joined;
}

}  // namespace tresk::sync::diceware

/*
 * Runs a loaded Parakeet model on samples and shapes its per-token times into segments.
 * transcribe_samples passes the model's result to convert_timestamps, which emits tokens directly
 * or has group_words join them into words and then sentences. model_ decides whether the engine
 * can transcribe, and loaded_model_path_ is set and cleared along with it.
 */
#include "speech_engines/parakeet/parakeet_engine.h"

#include <utility>

#include "support/utf8.h"

namespace tovra::speech_engines {
namespace {

constexpr float last_token_duration = 0.05f;
// The three UTF-8 bytes of U+2581, hence the prefix of 3 removed in word_text_from_tokens.
constexpr std::string_view word_marker = "\xE2\x96\x81";

struct TimedToken {
    std::size_t index = 0;
    std::string text;
    float start = 0.0f;
    float end = 0.0f;
    bool blank = false;  // only white space
};

struct TimedWord {
    std::string text;
    std::vector<TimedToken> tokens;
    float start = 0.0f;
    float end = 0.0f;
};

struct TimedSentence {
    std::string text;
    std::vector<TimedWord> words;
    float start = 0.0f;
    float end = 0.0f;
};

// A token lasts until the next one starts. With times 0.4 and 0.8, the first ends at 0.8 and the
// last at 0.85. i must be a valid index into timestamps.
float token_end(const TimestampedResult& result, std::size_t i) {
    return i + 1 < result.timestamps.size() ? result.timestamps[i + 1] : result.timestamps[i] + last_token_duration;
}

// Takes at most one marker or space off each token, then trims the whole, so U+2581 "hel" and "lo"
// give "hello".
std::string word_text_from_tokens(const std::vector<TimedToken>& tokens) {
    std::string text;
    for (const auto& token : tokens) {
        std::string_view piece = token.text;
        if (piece.size() >= 3 && piece.starts_with(word_marker)) piece.remove_prefix(3);
        else if (piece.starts_with(' ')) piece.remove_prefix(1);
        text += piece;
    }
    return std::string(trim_white_space(text));
}

// Needs at least one token, as it reads the first and last for the word's times. A word left
// without text, such as a lone marker, gives nothing.
std::optional<TimedWord> close_word(std::vector<TimedToken> tokens) {
    TimedWord word{word_text_from_tokens(tokens), {}, tokens.front().start, tokens.back().end};
    word.tokens = std::move(tokens);
    if (word.text.empty()) return std::nullopt;
    return word;
}

std::optional<TimedSentence> sentence_from_words(std::vector<TimedWord> words) {
    TimedSentence sentence;
    for (const auto& word : words) {
        if (word.text.empty()) continue;
        if (!sentence.text.empty()) sentence.text += ' ';
        sentence.text += word.text;
    }
    // Also covers an empty list, so front and back below have a word to read.
    if (sentence.text.empty()) return std::nullopt;
    sentence.start = words.front().start;
    sentence.end = words.back().end;
    sentence.words = std::move(words);
    return sentence;
}

std::vector<TimedSentence> group_words(const TimestampedResult& result) {
    std::vector<TimedSentence> sentences;
    if (result.tokens.empty() || result.timestamps.empty()) {
        // Without tokens or times the whole text becomes one sentence from 0 to 0 with no words:
        // Segment granularity still returns it, while Word returns nothing.
        if (!is_blank(result.text)) sentences.push_back({result.text, {}, 0.0f, 0.0f});
        return sentences;
    }
    const std::size_t n = std::min(result.tokens.size(), result.timestamps.size());

    std::vector<TimedWord> words;
    std::vector<TimedToken> current;
    for (std::size_t i = 0; i < n; ++i) {
        // The end time comes from the unfiltered list, so a word followed by a blank token ends
        // where the blank starts, not where the next word does.
        TimedToken token{i, result.tokens[i], result.timestamps[i], token_end(result, i), is_blank(result.tokens[i])};
        if (token.blank) continue;
        const bool starts_word = token.text.starts_with(' ') || token.text.starts_with(word_marker);
        if (starts_word && !current.empty()) {
            if (auto word = close_word(std::move(current))) words.push_back(std::move(*word));
            // Clearing after the move puts the vector back in a known empty state before it is
            // filled again.
            current.clear();
        }
        current.push_back(std::move(token));
    }
    // No later token closes the last word, so it is closed here.
    if (!current.empty())
        if (auto word = close_word(std::move(current))) words.push_back(std::move(*word));

    std::vector<TimedWord> sentence_words;
    for (std::size_t i = 0; i < words.size(); ++i) {
        sentence_words.push_back(words[i]);
        // The mark may stand anywhere in the word, so "3.5" also ends a sentence. The last word
        // closes its sentence with or without a mark.
        if (words[i].text.find_first_of(".?!") != std::string::npos || i + 1 == words.size()) {
            if (auto sentence = sentence_from_words(std::move(sentence_words))) sentences.push_back(std::move(*sentence));
            sentence_words.clear();
        }
    }
    if (sentences.empty() && !words.empty())
        if (auto sentence = sentence_from_words(std::move(words))) sentences.push_back(std::move(*sentence));
    return sentences;
}

EngineError engine_error(const ParakeetError& error) { return EngineError{error.display()}; }

}  // namespace

std::vector<TranscriptionSegment> convert_timestamps(const TimestampedResult& result, TimestampGranularity granularity) {
    std::vector<TranscriptionSegment> segments;
    // Tokens go out as the model gave them, markers and blanks included; only words and sentences
    // are cleaned.
    if (granularity == TimestampGranularity::Token) {
        const std::size_t n = std::min(result.tokens.size(), result.timestamps.size());
        for (std::size_t i = 0; i < n; ++i)
            segments.push_back({result.timestamps[i], token_end(result, i), result.tokens[i]});
        return segments;
    }
    for (const auto& sentence : group_words(result)) {
        if (granularity == TimestampGranularity::Segment) {
            if (!is_blank(sentence.text)) segments.push_back({sentence.start, sentence.end, sentence.text});
            continue;
        }
        for (const auto& word : sentence.words)
            if (!is_blank(word.text)) segments.push_back({word.start, word.end, word.text});
    }
    return segments;
}

std::expected<void, EngineError> ParakeetEngine::load_model_with_params(const std::string& model_path,
                                                                         const ParakeetModelParams& params) {
    // The new model is built before the old one is released, so a failure leaves model and path
    // untouched. While it loads, both are in memory.
    auto model = ParakeetModel::create(model_path, params.quantized);
    if (!model) return std::unexpected(engine_error(model.error()));
    model_.reset();
    model_.emplace(std::move(*model));
    loaded_model_path_ = model_path;
    return {};
}

std::expected<TranscriptionResult, EngineError> ParakeetEngine::transcribe_samples(
    std::vector<float> samples, std::optional<ParakeetInferenceParams> params) {
    if (!model_) return std::unexpected(EngineError{std::string(model_not_loaded_message)});
    auto result = model_->transcribe_samples(std::move(samples));
    if (!result) return std::unexpected(engine_error(result.error()));
    // Runs before the text is moved out below, because group_words may fall back on result->text.
    // Without params the segments are per token.
    auto segments = convert_timestamps(*result, params.value_or(ParakeetInferenceParams{}).timestamp_granularity);
    return TranscriptionResult{std::move(result->text), std::move(segments)};
}

void ParakeetEngine::unload_model() noexcept {
    loaded_model_path_.reset();
    model_.reset();
}

}  // namespace tovra::speech_engines

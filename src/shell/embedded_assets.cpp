/*
 * Answers requests for the interface files compiled into the program. serve_asset drives the rest:
 * the URL path is decoded and matched to a key, the entry's brotli data is unpacked, and a content
 * type is chosen, with a content security policy added for HTML. Failures become plain-text 404 or
 * 500 responses instead of errors for the caller. Nothing is cached, so each request that finds an
 * entry decompresses it again.
 */
#include "shell/embedded_assets.h"

#include <algorithm>
#include <array>
#include <format>

#include <brotli/decode.h>

#include "support/logging/logging.h"
#include "support/utf8.h"

namespace tovra::shell {
namespace {

constexpr std::string_view log_target = "tovra_lib::shell::assets";
constexpr std::string_view boot_page = "/index.html";

// Accepts either case and gives -1 for anything but a hex digit, which lets the caller keep a
// malformed escape as it stands.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only a dot with characters on both sides within the last segment counts: `/app.js` has an
// extension, while `/v1.2/page`, `/.hidden` and `/name.` have none.
bool last_segment_has_extension(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = segment.rfind('.');
    return dot != std::string_view::npos && dot > 0 && dot + 1 < segment.size();
}

// The result is a view into `key`. A dot before the last slash belongs to a folder, so `/a.b/c`
// gives an empty extension.
std::string_view extension_of(std::string_view key) {
    const auto slash = key.rfind('/');
    const auto dot = key.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return key.substr(dot + 1);
}

}  // namespace

// A binary search, so the entries must be sorted by key. lower_bound stops at the first key not
// less than the wanted one, hence the test for equality.
const AssetEntry* EmbeddedAssets::find(std::string_view key) const {
    const auto it = std::ranges::lower_bound(table_.entries, key, {}, &AssetEntry::key);
    if (it == table_.entries.end() || it->key != key) return nullptr;
    return &*it;
}

std::expected<std::string, std::string> EmbeddedAssets::read(const AssetEntry& entry) const {
    if (std::size_t{entry.offset} + entry.stored_size > table_.blob.size())
        return std::unexpected(std::format("asset `{}` lies outside the table", entry.key));
    std::string out(entry.raw_size, '\0');
    // Goes in as the room available in `out` and comes back as the number of bytes written.
    std::size_t decoded = out.size();
    const auto result = BrotliDecoderDecompress(entry.stored_size, table_.blob.data() + entry.offset, &decoded,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.raw_size)
        return std::unexpected(std::format("asset `{}` does not decompress", entry.key));
    return out;
}

std::string decode_request_path(std::string_view url_path) {
    // Removed before decoding, so `/` becomes empty and `/help/` becomes `/help`, while a final
    // `%2F` still yields a slash.
    if (url_path.ends_with('/')) url_path.remove_suffix(1);
    std::string bytes;
    bytes.reserve(url_path.size());
    for (std::size_t i = 0; i < url_path.size(); ++i) {
        // Both digits must be present: `%41` gives 4 * 16 + 1 = 65, the letter A, while `%4` at
        // the end or `%zz` is copied unchanged.
        if (url_path[i] == '%' && i + 2 < url_path.size()) {
            const int high = hex_value(url_path[i + 1]);
            const int low = hex_value(url_path[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(url_path[i]);
    }
    // Converted only once all escapes are decoded, because one character may span several of them,
    // as in `%C3%A9`.
    return utf8_lossy(bytes);
}

// An exact key wins over the two page forms. `/settings` is tried as `/settings`, `/settings.html`
// and `/settings/index.html` before the boot page answers for it.
std::optional<std::string> resolve_asset_key(const EmbeddedAssets& assets, std::string_view url_path) {
    std::string path = decode_request_path(url_path);
    if (path.empty()) return std::string(boot_page);
    if (!path.starts_with('/')) path.insert(path.begin(), '/');
    for (const std::string& candidate : {path, path + ".html", path + "/index.html"})
        if (assets.find(candidate)) return candidate;
    // A missing file such as `/app.js` has to fail, or the page would receive HTML in place of a
    // script.
    if (last_segment_has_extension(path)) return std::nullopt;
    logging::log_debug(log_target, "Asset `{}` not found; fallback to index.html", path);
    return std::string(boot_page);
}

// The extension decides first, compared case-sensitively; the body's leading bytes are looked at
// only when the extension is absent or not listed.
std::string_view content_type_for(std::string_view key, std::string_view body) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> by_extension{{
        {"html", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"webmanifest", "application/manifest+json"},
        {"png", "image/png"},
        {"ico", "image/vnd.microsoft.icon"},
        {"svg", "image/svg+xml"},
        {"jpg", "image/jpeg"},
        {"webp", "image/webp"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"txt", "text/plain"},
        {"wasm", "application/wasm"},
        {"map", "application/json"},
    }};
    const std::string_view extension = extension_of(key);
    for (const auto& [ext, type] : by_extension)
        if (ext == extension) return type;
    if (body.starts_with("\x89PNG")) return "image/png";
    if (body.starts_with("<!DOCTYPE html") || body.starts_with("<!doctype html") || body.starts_with("<html"))
        return "text/html";
    if (body.starts_with("ID3")) return "audio/mpeg";
    return "application/octet-stream";
}

// The hashes are inserted verbatim, so they must already be written as script-src sources
// separated by spaces.
std::string content_security_policy(std::string_view inline_script_hashes) {
    std::string scripts = "'self'";
    if (!inline_script_hashes.empty()) {
        scripts += ' ';
        scripts += inline_script_hashes;
    }
    return std::format(
        "default-src 'self'; script-src {}; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
        "media-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; object-src 'none'; "
        "frame-src 'none'; base-uri 'none'; form-action 'none'",
        scripts);
}

AssetResponse serve_asset(const EmbeddedAssets& assets, std::string_view url_path) {
    AssetResponse response;
    const auto key = resolve_asset_key(assets, url_path);
    const AssetEntry* entry = key ? assets.find(*key) : nullptr;
    if (!entry) {
        response.status = 404;
        response.content_type = "text/plain";
        response.body = "Not found";
        return response;
    }
    auto body = assets.read(*entry);
    if (!body) {
        logging::log_error(log_target, "{}", body.error());
        response.status = 500;
        response.content_type = "text/plain";
        response.body = "Unreadable asset";
        return response;
    }
    // Must come before the body is moved away, since the type may depend on its bytes. The entry's
    // key is used rather than the URL, so a fallback to the boot page is typed as HTML.
    response.content_type = content_type_for(entry->key, *body);
    response.body = std::move(*body);
    if (response.content_type == "text/html")
        response.headers.emplace_back("Content-Security-Policy",
                                      content_security_policy(entry->inline_script_hashes));
    return response;
}

}  // namespace tovra::shell

/*
 * Builds a small table of Brotli-compressed files in memory and checks how request paths become
 * files, and files become responses. A request path is decoded, resolved to a key, and the entry
 * under that key is decompressed and served with a content type and, for pages, a security policy.
 * The tests take these steps one by one and then together through serve_asset. Each keeps its
 * Fixture in a local for as long as it uses the assets, since the table is made from the Fixture's
 * own vectors.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <map>
#include <string>
#include <vector>

#include "shell/embedded_assets.h"

namespace tovra::shell {
namespace {

// A table built the way the build builds the real one: Brotli streams in one
// blob, entries sorted by key.
class Fixture {
public:
    // Iterating a std::map gives the keys in ascending byte order, and that alone sorts the
    // entries; a container without order would break the table.
    explicit Fixture(const std::map<std::string, std::pair<std::string, std::string>>& files) {
        for (const auto& [key, file] : files) {
            const auto& [content, hashes] = file;
            std::vector<std::uint8_t> stored(BrotliEncoderMaxCompressedSize(content.size()) + 16);
            std::size_t size = stored.size();
            // Quality 11 and a window of 22 bits. size goes in as the capacity of stored and comes
            // out as the number of bytes written, so just that many are appended to the blob
            // below.
            EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, content.size(),
                                              reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                                              stored.data()));
            keys_.push_back(key);
            hashes_.push_back(hashes);
            AssetEntry entry;
            // Taken before the stream is appended, so it is the end of the streams so far: 0 for
            // the first entry, the first entry's stored_size for the second.
            entry.offset = static_cast<std::uint32_t>(blob_.size());
            entry.stored_size = static_cast<std::uint32_t>(size);
            entry.raw_size = static_cast<std::uint32_t>(content.size());
            entries_.push_back(entry);
            blob_.insert(blob_.end(), stored.begin(), stored.begin() + static_cast<long>(size));
        }
        // Keys and hashes are set in a second pass, when the string vectors have stopped growing.
        // An entry that views its string would otherwise point into storage that a later push_back
        // had moved.
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            entries_[i].key = keys_[i];
            entries_[i].inline_script_hashes = hashes_[i];
        }
    }
    EmbeddedAssets assets() const { return EmbeddedAssets(AssetTable{entries_, blob_}); }
    std::vector<AssetEntry>& entries() { return entries_; }

private:
    std::vector<std::string> keys_;
    std::vector<std::string> hashes_;
    std::vector<AssetEntry> entries_;
    std::vector<unsigned char> blob_;
};

const std::string boot_page = "<!doctype html><html><script>theme()</script></html>";

Fixture site() {
    return Fixture({
        {"/index.html", {boot_page, "'sha256-abc='"}},
        {"/_app/version.json", {R"({"version":"1"})", ""}},
        {"/_app/immutable/entry/start.js", {"export const start = 1;", ""}},
        {"/docs/index.html", {"<html>docs</html>", ""}},
        {"/about.html", {"<html>about</html>", ""}},
        {"/favicon.ico", {"\x89PNG\r\n", ""}},
        {"/icon", {"\x89PNG\r\nraw", ""}},
    });
}

TEST(EmbeddedAssets, ResolvesRequestPathsToFiles) {
    const Fixture fixture = site();
    const auto assets = fixture.assets();
    struct Case {
        std::string path;
        std::optional<std::string> key;
    };
    // A path without an extension may find a page beside it ("/about") or an index inside it
    // ("/docs"), and falls back to "/index.html" as a route of the application. Escapes are
    // decoded before the lookup, with hex digits in either case.
    const std::vector<Case> cases = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index", "/index.html"},
        {"/settings", "/index.html"},
        {"/settings/", "/index.html"},
        {"/settings/sound", "/index.html"},
        {"/about", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/_app/version%2Ejson", "/_app/version.json"},
        {"/_app/version%2ejson", "/_app/version.json"},
        {"/%FF", "/index.html"},
        // A file with an extension that is not there is missing, not a route.
        {"/_app/immutable/chunks/gone.js", std::nullopt},
        {"/_app/immutable/assets/gone.css", std::nullopt},
        {"/apple-touch-icon.png", std::nullopt},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(resolve_asset_key(assets, path), key) << path;
}

TEST(EmbeddedAssets, DecodesRequestPaths) {
    // One trailing slash is dropped before the escapes are decoded: "//" becomes "/", while the
    // escaped slash in "/%2F" survives and gives "//". Broken escapes stay as they are. The
    // decoded bytes are read as UTF-8 together, so three escapes make one dash and a lone C3
    // becomes U+FFFD.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a%20b/", "/a b"},        {"/x%2", "/x%2"},     {"/x%zz", "/x%zz"}, {"/%E2%80%94", "/\u2014"},
        {"/%C3", "/\uFFFD"},        {"//", "/"},          {"/%2F", "//"},
    };
    for (const auto& [raw, decoded] : cases) EXPECT_EQ(decode_request_path(raw), decoded) << raw;
}

TEST(EmbeddedAssets, ServesPagesWithTheirPolicyAndOtherFilesWithout) {
    const Fixture fixture = site();
    const auto assets = fixture.assets();

    // No file has this name, so the start page is served under it, and its policy must carry the
    // hash stored with "/index.html".
    const AssetResponse page = serve_asset(assets, "/settings");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html");
    EXPECT_EQ(page.body, boot_page);
    ASSERT_EQ(page.headers.size(), 1u);
    EXPECT_EQ(page.headers[0].first, "Content-Security-Policy");
    EXPECT_NE(page.headers[0].second.find("script-src 'self' 'sha256-abc='"), std::string::npos);

    const AssetResponse script = serve_asset(assets, "/_app/immutable/entry/start.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.content_type, "text/javascript");
    EXPECT_EQ(script.body, "export const start = 1;");
    EXPECT_TRUE(script.headers.empty());

    const AssetResponse missing = serve_asset(assets, "/_app/immutable/chunks/gone.js");
    EXPECT_EQ(missing.status, 404);
    EXPECT_NE(missing.content_type, "text/html");
}

TEST(EmbeddedAssets, ContentTypeFromExtensionElseFromContent) {
    // An empty body shows that the extension alone decides. In the last row the dot belongs to a
    // folder, so it is no extension; the content is not recognised either, which leaves the
    // general binary type.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"/a.js", "", "text/javascript"},
        {"/a.css", "", "text/css"},
        {"/_app/version.json", "", "application/json"},
        {"/site.webmanifest", "", "application/manifest+json"},
        {"/favicon.ico", "", "image/vnd.microsoft.icon"},
        {"/s.mp3", "", "audio/mpeg"},
        {"/icon", "\x89PNG\r\n", "image/png"},
        {"/page", "<!doctype html><html>", "text/html"},
        {"/dir.v2/blob", "????", "application/octet-stream"},
    };
    for (const auto& [key, body, type] : cases) EXPECT_EQ(content_type_for(key, body), type) << key;
}

TEST(EmbeddedAssets, PolicyAdmitsOnlyOwnOriginAndHashedInlineScripts) {
    const std::string policy = content_security_policy("'sha256-one=' 'sha256-two='");
    EXPECT_NE(policy.find("script-src 'self' 'sha256-one=' 'sha256-two=';"), std::string::npos);
    for (const char* part : {"default-src 'self'", "object-src 'none'", "frame-src 'none'", "base-uri 'none'",
                             "form-action 'none'", "connect-src 'self'"})
        EXPECT_NE(policy.find(part), std::string::npos) << part;
    // Cut at the first semicolon, so the word is looked for in the script rule alone and not in
    // the other rules of the policy.
    const auto scripts = policy.substr(policy.find("script-src"));
    EXPECT_EQ(scripts.substr(0, scripts.find(';')).find("unsafe"), std::string::npos);
}

TEST(EmbeddedAssets, DamagedStreamIsAnErrorNotGarbage) {
    Fixture fixture = site();
    // The script is 23 bytes long and the entry now says 24. The stream itself still decodes, so
    // it is the comparison with raw_size that has to fail.
    fixture.entries()[0].raw_size += 1;  // the first entry (a script) claims one byte more
    const auto assets = fixture.assets();
    EXPECT_FALSE(assets.read(fixture.entries()[0]).has_value());
    EXPECT_EQ(serve_asset(assets, std::string(fixture.entries()[0].key)).status, 500);
}

}  // namespace
}  // namespace tovra::shell

// docs_test.cpp: the listings in docs/ are the files they claim to be. A
// listing after "<!-- the file PATH -->" is that whole file; one whose
// paragraph names a file of the project in backticks is an excerpt of it,
// its lines found in the file in the same order. And the manual pages name
// every option the tools' --help shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines_of(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

struct Listing {
    std::string doc;
    size_t line = 0;             // of the opening fence
    std::string file;            // the file it claims to be
    bool whole = false;
    std::vector<std::string> body;
};

std::vector<Listing> listings(const fs::path& doc) {
    std::vector<std::string> text = lines_of(doc);
    std::vector<Listing> out;
    static const std::regex whole_file(R"(<!-- the file (\S+) -->)");
    static const std::regex named(R"(`((docs/|examples/|tools/|tests/|host/|interface/)[^`]+)`)");
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k].rfind("```", 0) != 0) continue;
        Listing l;
        l.doc = doc.filename().string();
        l.line = k + 1;
        // The paragraph before the fence says which file the listing is.
        for (size_t back = k; back > 0 && l.file.empty(); --back) {
            const std::string& above = text[back - 1];
            if (above.empty() && back < k) break;
            std::smatch m;
            if (std::regex_search(above, m, whole_file)) l.file = m[1], l.whole = true;
            else if (std::regex_search(above, m, named)) l.file = m[1];
        }
        size_t end = k + 1;
        while (end < text.size() && text[end].rfind("```", 0) != 0) l.body.push_back(text[end++]);
        if (!l.file.empty()) out.push_back(l);
        k = end;
    }
    return out;
}

TEST(Docs, ListingsAreTheFilesTheyClaim) {
    size_t checked = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(KRV_SOURCE_DIR) / "docs")) {
        if (entry.path().extension() != ".md") continue;
        for (const Listing& l : listings(entry.path())) {
            SCOPED_TRACE(l.doc + ":" + std::to_string(l.line) + ": " + l.file);
            fs::path file = fs::path(KRV_SOURCE_DIR) / l.file;
            ASSERT_TRUE(fs::exists(file));
            std::vector<std::string> lines = lines_of(file);
            ++checked;
            if (l.whole) {
                EXPECT_EQ(l.body, lines) << "paste the file as it stands";
                continue;
            }
            size_t at = 0;
            for (const std::string& want : l.body) {
                while (at < lines.size() && lines[at].find(want) == std::string::npos) ++at;
                EXPECT_LT(at, lines.size()) << "not in the file, or out of order: " << want;
                if (at == lines.size()) break;
                ++at;
            }
        }
    }
    EXPECT_GE(checked, 2u);  // the runner's tour and the host guide's example at least
}

// The long options ("--name") a tool's --help text shows.
std::set<std::string> long_options(const std::string& tool) {
    std::set<std::string> out;
    FILE* p = popen((tool + " --help").c_str(), "r");
    if (!p) return out;
    std::string text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    pclose(p);
    static const std::regex option(R"(--[a-z][a-z-]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        out.insert(it->str());
    return out;
}

TEST(Docs, ManualPagesNameEveryOption) {
    struct Tool { const char* binary; const char* page; };
    for (const Tool& t : {Tool{KRVRUN_BIN, "krvrun.1"}, Tool{KRVFNT_BIN, "krvfnt.1"}}) {
        SCOPED_TRACE(t.page);
        std::ifstream in(fs::path(KRV_SOURCE_DIR) / "docs" / "man" / t.page);
        std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // roff writes a hyphen of an option as \-.
        std::string plain = std::regex_replace(page, std::regex(R"(\\-)"), "-");
        plain = std::regex_replace(plain, std::regex(R"(\\f[BIRP])"), "");
        std::set<std::string> options = long_options(t.binary);
        EXPECT_GE(options.size(), 5u);
        for (const std::string& o : options) EXPECT_NE(plain.find(o), std::string::npos) << o << " is not in " << t.page;
    }
}

}  // namespace

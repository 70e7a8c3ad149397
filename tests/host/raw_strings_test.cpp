// raw_strings_test.cpp: every "S" and "V" parameter of the standard, math,
// file and text modules (and the "I" parameters their handlers read as
// texts), called through the reference host with raw values that are no
// text (256, 12345, 0x7fffffff, -1, INT_MIN, 65536) and with a character
// code. Each call runs in a child process of its own, in a fresh folder and
// with a time limit, so that a crash shows as the one row it is. A value
// that is no text must never be read as an address: each row's answer is
// the one its Part gives (a refusal where the Part is silent), and a frame
// after the call must run too.
#include <krv/host.hpp>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace krv::test {
namespace {

namespace fs = std::filesystem;

// Raw values above 255 that the host knows as no text.
constexpr int32_t kNoText[] = {256, 12345, 0x7fffffff, -1, INT_MIN, 65536};

// What one call did in its child.
struct Outcome {
    enum class How { Returned, Exited, Signalled, TimedOut, Lost } how = How::Lost;
    int status = 0;              // exit code or signal
    bool ok = false;             // the call kept the contract (one pop each, one result)
    std::string problem, signature;
    char type = 0;
    int32_t i = 0;
    bool null_text = false;
    std::string s;
    std::vector<int32_t> codes;  // runtime errors reported
    std::string out;             // what the child wrote to stdout
};

// Reads fd to its end; false when the deadline passes first.
bool drain(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        into.append(buf, size_t(n));
    }
}

// The parts of a CallResult the parent checks, one per line, the text last.
std::string encode(const CallResult& r) {
    std::string e = std::to_string(r.ok) + "\n" + std::string(1, r.type ? r.type : '-') + "\n" +
                    std::to_string(r.i) + "\n" + std::to_string(r.null_text) + "\n" + r.signature + "\n" +
                    std::to_string(r.errors.size()) + "\n";
    for (const ErrorReport& x : r.errors) e += std::to_string(x.code) + "\n";
    std::string problem = r.problem;
    for (char& c : problem) c = c == '\n' ? ' ' : c;
    return e + problem + "\n" + r.s;
}

void decode(const std::string& e, Outcome& o) {
    size_t at = 0;
    auto line = [&] {
        size_t end = e.find('\n', at);
        std::string l = e.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? e.size() : end + 1;
        return l;
    };
    o.ok = line() == "1";
    o.type = line()[0];
    o.i = int32_t(std::stol(line()));
    o.null_text = line() == "1";
    o.signature = line();
    size_t n = std::stoul(line());
    for (size_t k = 0; k < n; ++k) o.codes.push_back(int32_t(std::stol(line())));
    o.problem = line();
    o.s = e.substr(at);
}

// Files every child finds in its folder: "A" (no font, six bytes) and "plain.txt".
void make_fixtures() {
    std::ofstream("A") << "A file";
    std::ofstream("plain.txt") << "line\n";
    setenv("A", "found", 1);
}

// The arguments of one call, made in the child after the host started (a
// row may open or transform files first).
using Build = std::function<std::vector<Arg>(Host&, RawValue)>;

// Runs one call in a child process: a fresh folder under `base`, a fresh
// host with the modules loaded and started, the call, a frame, shutdown.
Outcome run_in_child(const fs::path& base, const std::vector<std::string>& modules, const std::string& name,
                     const Build& build, RawValue v) {
    Outcome o;
    int res[2], out[2];
    if (pipe2(res, O_CLOEXEC) != 0) return o;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(res[0]);
        close(res[1]);
        return o;
    }
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(res[0]);
        close(out[0]);
        dup2(out[1], 1);
        std::string dir = (base / "case-XXXXXX").string();
        if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) _exit(92);
        make_fixtures();
        {
            Host h;
            for (const std::string& m : modules)
                if (!h.load(m)) _exit(90);
            h.start();
            std::vector<Arg> args = build(h, v);
            CallResult r = h.call_args(name, args);
            std::string e = encode(r);
            if (write(res[1], e.data(), e.size()) != ssize_t(e.size())) _exit(91);
            close(res[1]);
            h.frame();  // whatever the call kept is used once more
            h.shutdown();
        }
        std::fflush(nullptr);
        _exit(0);
    }
    close(res[1]);
    close(out[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string encoded;
    bool in_time = drain(res[0], encoded, deadline) && drain(out[0], o.out, deadline);
    close(res[0]);
    close(out[0]);
    if (!in_time) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!in_time) o.how = Outcome::How::TimedOut;
    else if (WIFSIGNALED(status)) o.how = Outcome::How::Signalled, o.status = WTERMSIG(status);
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !encoded.empty()) o.how = Outcome::How::Returned;
    else if (WIFEXITED(status)) o.how = Outcome::How::Exited, o.status = WEXITSTATUS(status);
    if (!encoded.empty()) decode(encoded, o);
    return o;
}

// An outcome in one line: the answer and the codes reported, or how the child ended.
std::string describe(const Outcome& o) {
    switch (o.how) {
    case Outcome::How::Signalled: return "killed by signal " + std::to_string(o.status);
    case Outcome::How::TimedOut: return "no answer in time";
    case Outcome::How::Lost: return "could not run";
    case Outcome::How::Exited:
        return "exited with " + std::to_string(o.status) + (o.out.empty() ? "" : ", printing \"" + o.out + "\"");
    case Outcome::How::Returned: break;
    }
    std::string d = o.ok ? "" : "contract broken (" + o.problem + "), ";
    d += o.type == 'S' ? (o.null_text ? "no text" : "text \"" + o.s + "\"") : std::to_string(o.i);
    for (int32_t c : o.codes) d += ", error " + std::to_string(c);
    return d;
}

const std::vector<std::string> kStd = {"stdmain"}, kFile = {"stdmain", "file"}, kText = {"stdmain", "text2D"};

// One text parameter of one overload, with what a value that is no text and
// what a character code must answer (the outcome as describe() puts it).
struct Row {
    std::vector<std::string> modules;
    std::string name, signature;
    int position;                // 1-based, the parameter under test
    Build build;
    std::string no_text;         // the answer for every value of kNoText
    int32_t code;                // the character code tried
    std::string for_code;        // and its answer
    std::map<int32_t, std::string> unlike = {};  // values of kNoText with answers of their own
};

// Arguments with the value at `position` and texts or ints elsewhere.
Build args(std::vector<Arg> others, int position) {
    return [others, position](Host&, RawValue v) {
        std::vector<Arg> a = others;
        a.insert(a.begin() + (position - 1), v);
        return a;
    };
}

// The same, after `before` prepared the folder or the host.
Build after(std::function<void(Host&)> before, std::vector<Arg> others, int position) {
    Build b = args(std::move(others), position);
    return [before, b](Host& h, RawValue v) {
        before(h);
        return b(h, v);
    };
}

const std::string kMin = "-2147483648";

std::vector<Row> rows() {
    auto fopen_at = [](const char* sig, std::vector<Arg> others, int pos, std::string none, int32_t code,
                       std::string for_code) {
        return Row{kFile, "fopen", sig, pos, args(std::move(others), pos), std::move(none), code, std::move(for_code)};
    };
    auto file_fn = [](const char* name, const char* sig, Build b, int pos, std::string none, int32_t code,
                      std::string for_code) {
        return Row{kFile, name, sig, pos, std::move(b), std::move(none), code, std::move(for_code)};
    };
    auto with_var = [](std::vector<Arg> rest) {
        return [rest](Host& h, RawValue v) {
            std::vector<Arg> a{v, h.new_var<int32_t>(0x41424344)};
            a.insert(a.end(), rest.begin(), rest.end());
            return a;
        };
    };
    auto compressed = [](Host& h) { h.call("compress_file", "A"); };
    auto encoded = [](Host& h) { h.call("encode_file", "A", "k"); };
    auto plain_encoded = [](Host& h) { h.call("encode_file", "plain.txt", "k"); };
    auto opened = [](const char* file, const char* mode) {
        return [file, mode](Host& h, RawValue v) { return std::vector<Arg>{v, h.call("fopen", file, mode).i}; };
    };
    const std::string refused166 = kMin + ", error 166";
    std::vector<Row> r = {
        // Standard module: pop_string gives null for no text; each function answers null its own way.
        {kStd, "system", "S", 1, args({}, 1), "1", ':', "1"},
        {kStd, "exec", "I|S|S", 2, args({0, ""}, 2), kMin, 'A', "-1"},
        {kStd, "exec", "I|S|S", 3, args({0, "true"}, 3), "0", 'A', "0"},
        {kStd, "getenv", "S", 1, args({}, 1), "no text", 'A', "text \"found\""},
        // exit compares signed: -1 and INT_MIN are character codes 255 and 0 to it.
        {kStd, "exit", "S|I", 1, args({7}, 1), "exited with 7", 'A', "exited with 7, printing \"A\n\"",
         {{-1, "exited with 7, printing \"\xff\n\""}}},
        // Files and whole variables.
        file_fn("save", "S|VP|I", with_var({1}), 1, "0, error 123", 'A', "1"),
        file_fn("load", "S|VP", with_var({}), 1, "0, error 126", 'A', "1"),
        fopen_at("S|S", {"r"}, 1, "0", 'A', "1"),
        fopen_at("S|S", {"plain.txt"}, 2, refused166, 'r', "1"),
        fopen_at("S|S|S", {"r", "b"}, 1, "0", 'A', "1"),
        fopen_at("S|S|S", {"plain.txt", "b"}, 2, refused166, 'r', "1"),
        fopen_at("S|S|S", {"plain.txt", "r"}, 3, refused166, 'b', "1"),
        fopen_at("S|S|S|S", {"r", "b", "key"}, 1, "0", 'A', "1"),
        fopen_at("S|S|S|S", {"plain.txt", "b", "key"}, 2, refused166, 'r', "1"),
        fopen_at("S|S|S|S", {"plain.txt", "r", "key"}, 3, refused166, 't', "1"),
        // A key that is no text is refused, not taken for no key: the file would not be enciphered.
        fopen_at("S|S|S|S", {"plain.txt", "r", "b"}, 4, refused166, 'k', "1"),
        // A character code is no string variable to read into, nor a text to write.
        file_fn("fgets", "S|I", opened("plain.txt", "r"), 1, "no text", 'A', "no text"),
        file_fn("fputs", "S|I", opened("out.txt", "w"), 1, "no text", 'A', "no text"),
        // Directories: a pattern that is no text matches nothing; mkdir to remove refuse it.
        file_fn("get_dirinfo", "S|I", args({0}, 1), 1, "0", 'A', "1"),
        file_fn("get_fileinfo", "S", args({}, 1), 1, "0", 'A', "1"),
        file_fn("mkdir", "S", args({}, 1), 1, kMin, 'A', kMin),
        file_fn("chdir", "S", args({}, 1), 1, kMin, 'A', kMin),
        file_fn("rmdir", "S", args({}, 1), 1, kMin, 'A', kMin),
        file_fn("remove", "S", args({}, 1), 1, kMin, 'A', kMin),
        // Whole-file transforms: refused with -2147483648 and no report.
        file_fn("compress_file", "S", args({}, 1), 1, kMin, 'A', "1"),
        file_fn("file_compress", "S", args({}, 1), 1, kMin, 'A', "1"),
        file_fn("uncompress_file", "S", after(compressed, {}, 1), 1, kMin, 'A', "1"),
        file_fn("file_uncompress", "S", after(compressed, {}, 1), 1, kMin, 'A', "1"),
        file_fn("encode_file", "S|S", args({"k"}, 1), 1, kMin, 'A', "1"),
        file_fn("encode_file", "S|S", args({"plain.txt"}, 2), 2, kMin, 'k', "1"),
        file_fn("file_encode", "S|S", args({"k"}, 1), 1, kMin, 'A', "1"),
        file_fn("file_encode", "S|S", args({"plain.txt"}, 2), 2, kMin, 'k', "1"),
        file_fn("decode_file", "S|S", after(encoded, {"k"}, 1), 1, kMin, 'A', "1"),
        file_fn("decode_file", "S|S", after(plain_encoded, {"plain.txt"}, 2), 2, kMin, 'k', "1"),
        file_fn("file_decode", "S|S", after(encoded, {"k"}, 1), 1, kMin, 'A', "1"),
        file_fn("file_decode", "S|S", after(plain_encoded, {"plain.txt"}, 2), 2, kMin, 'k', "1"),
        // Fonts: a name that is no text opens nothing (114); "A" opens and is no font (115).
        {kText, "load_fnt", "S", 1, args({}, 1), kMin + ", error 114", 'A', kMin + ", error 115"},
        {kText, "load_fnt", "S|S", 1, args({"key"}, 1), kMin + ", error 114", 'A', kMin + ", error 115"},
        {kText, "load_fnt", "S|S", 2, args({"A"}, 2), kMin + ", error 115", 'k', kMin + ", error 115"},
        {kText, "fnt_load", "S", 1, args({}, 1), kMin + ", error 114", 'A', kMin + ", error 115"},
        {kText, "fnt_load", "S|S", 1, args({"key"}, 1), kMin + ", error 114", 'A', kMin + ", error 115"},
        {kText, "fnt_load", "S|S", 2, args({"A"}, 2), kMin + ", error 115", 'k', kMin + ", error 115"},
        // Measurement: a null string gives -2147483648 without a report.
        {kText, "fnt_get_strheight", "I|S", 2, args({0}, 2), kMin, 'A', "8"},
        {kText, "fnt_get_strwidth", "I|S", 2, args({0}, 2), kMin, 'A', "6"},
        // Text objects: every failure of write returns -2147483648; a code is a one-character text.
        {kText, "write", "I|I|I|I|S", 5, args({0, 0, 0, 0}, 5), kMin, 'A', "1"},
        {kText, "write", "I|I|I|I|S|I", 5, args({0, 0, 0, 0, 1}, 5), kMin, 'A', "1"},
        {kText, "write_in_map", "I|V|I", 2, args({0, 0}, 2), kMin, 'A', "1"},
        // "I" parameters read as texts (file_exists and the immediate text calls); not listed by signature.
        file_fn("file_exists", "I", args({}, 1), 1, "0", 'A', "0"),
        {kText, "ground_put_text", "I|I|I|I|I", 2, args({0, 0, 10, 10}, 2), kMin, 'A', "1"},
        {kText, "map_put_text", "I|I|I|I|I|I|I", 2, args({0, 0, 0, 1, 0, 0}, 2), kMin, 'A', "0"},
        {kText, "screen_draw_text", "I|I|I|I|I|I", 2, args({0, 0, 10, 10, 0}, 2), kMin, 'A', "1"},
    };
    return r;
}

class RawStringValues : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "krv-raw-strings-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        base = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    fs::path base;
};

// Fault 1 of issue 15: write with a raw value above 255 read it as an address.
TEST_F(RawStringValues, WriteRefusesAValueThatIsNoText) {
    for (const char* sig : {"I|I|I|I|S", "I|I|I|I|S|I"}) {
        std::vector<Arg> others = {0, 0, 0, 0};
        if (std::string(sig).size() > 9) others.push_back(1);
        for (int32_t v : kNoText) {
            Outcome o = run_in_child(base, kText, "write", args(others, 5), RawValue{v});
            EXPECT_EQ(describe(o), kMin) << sig << " with raw " << v;
        }
    }
}

TEST_F(RawStringValues, EveryTextParameterRefusesValuesThatAreNoText) {
    int calls = 0;
    for (const Row& r : rows()) {
        std::string where = r.name + " (" + r.signature + ") argument " + std::to_string(r.position);
        for (int32_t v : kNoText) {
            Outcome o = run_in_child(base, r.modules, r.name, r.build, RawValue{v});
            auto own = r.unlike.find(v);
            EXPECT_EQ(describe(o), own == r.unlike.end() ? r.no_text : own->second) << where << ", raw " << v;
            if (o.how == Outcome::How::Returned) {
                EXPECT_EQ(o.signature, r.signature) << where;
            }
            ++calls;
        }
        Outcome o = run_in_child(base, r.modules, r.name, r.build, RawValue{r.code});
        EXPECT_EQ(describe(o), r.for_code) << where << ", character code " << r.code;
        ++calls;
    }
    std::printf("%zu text parameters, %d calls\n", rows().size(), calls);
}

// Every "S" and "V" parameter the four modules register has its row, so a
// new overload cannot escape the table (the math module registers none).
TEST_F(RawStringValues, TheTableCoversEveryTextParameter) {
    std::set<std::tuple<std::string, std::string, int>> listed;
    for (const Row& r : rows()) listed.insert({r.name, r.signature, r.position});
    Host h;
    std::set<std::tuple<std::string, std::string, int>> registered;
    for (const char* m : {"stdmain", "math2D", "file", "text2D"}) {
        ASSERT_TRUE(h.load(m)) << m;
        for (const Registration* reg : h.registrations_of(m)) {
            if (reg->kind != Registration::Kind::Function) continue;
            int position = 1;
            size_t at = 0;
            for (;;) {
                size_t bar = reg->signature.find('|', at);
                std::string code = reg->signature.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
                if (code == "S" || code == "V") registered.insert({reg->name, reg->signature, position});
                if (bar == std::string::npos) break;
                at = bar + 1;
                ++position;
            }
        }
    }
    for (const auto& [name, sig, pos] : registered)
        EXPECT_TRUE(listed.count({name, sig, pos})) << name << " (" << sig << ") argument " << pos << " has no row";
    EXPECT_EQ(registered.size(), 47u);
}

}  // namespace
}  // namespace krv::test

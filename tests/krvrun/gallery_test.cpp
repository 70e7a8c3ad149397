// gallery_test.cpp: the build's gallery against the examples it shows. What
// each example should have left there is read from the example itself, so
// that a new example, shot or sound is checked without a change here: every
// picture a shot line names decodes as a PNG, an example that loads the
// sound module left a WAV with sound in it and its spectrogram, and
// index.html shows each of them.

#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a script says it makes: the files of its shot lines, and whether it
// loads the sound module (a load line names it, or no load line chooses).
struct Expected {
    std::vector<std::string> pictures;
    bool sound = false;
};

Expected expected_of(const fs::path& script) {
    Expected e;
    std::ifstream in(script);
    std::string line;
    bool loads = false;
    static const std::regex shot(R"re(^\s*shot\s+("([^"]*)"|(\S+)))re");
    static const std::regex load(R"(^\s*load\s+(.*))");
    static const std::regex sound(R"((^|[\s,])sound([\s,#]|$))");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, shot)) {
            e.pictures.push_back(fs::path(m[2].matched ? m[2].str() : m[3].str()).filename().string());
        } else if (std::regex_search(line, m, load)) {
            loads = true;
            e.sound = e.sound || std::regex_search(m[1].str(), sound);
        }
    }
    e.sound = e.sound || !loads;
    return e;
}

// Decodes the whole picture; empty when it is a whole PNG, else why not.
std::string png_problem(const fs::path& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return image.message;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (image.width == 0 || image.height == 0) {
        png_image_free(&image);
        return "no pixels";
    }
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return image.message;
    return "";
}

uint32_t le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

// A RIFF WAVE of 16-bit PCM whose sizes add up, with a data chunk that is
// not silence; empty when so, else why not.
std::string wav_problem(const fs::path& file) {
    std::string w = slurp(file);
    if (w.size() < 12 || w.compare(0, 4, "RIFF") != 0 || w.compare(8, 4, "WAVE") != 0) return "no RIFF WAVE header";
    if (le32(w, 4) != w.size() - 8) return "the RIFF size is not the file's";
    bool pcm16 = false;
    for (size_t at = 12; at + 8 <= w.size();) {
        uint32_t size = le32(w, at + 4);
        if (size > w.size() - at - 8) return "a chunk runs past the end of the file";
        if (w.compare(at, 4, "fmt ") == 0 && size >= 16) {
            pcm16 = le32(w, at + 8) % 65536 == 1 && le32(w, at + 20) >> 16 == 16;
        } else if (w.compare(at, 4, "data") == 0) {
            if (!pcm16) return "no 16-bit PCM format before the data";
            if (size == 0) return "no data";
            for (size_t k = at + 8; k < at + 8 + size; ++k) {
                if (w[k] != 0) return "";
            }
            return "the data is silence";
        }
        at += 8 + size + (size & 1);
    }
    return "no data chunk";
}

TEST(Gallery, EveryExampleLeftItsPicturesAndSound) {
    const fs::path gallery = GALLERY_DIR;
    ASSERT_TRUE(fs::exists(gallery / "index.html")) << "the build makes the gallery (target krv_gallery)";
    std::string index = slurp(gallery / "index.html");
    int examples = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(EXAMPLES_DIR)) {
        if (entry.path().extension() != ".krs") continue;
        ++examples;
        std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        EXPECT_NE(index.find(std::string("<section id=\"").append(name).append("\">")), std::string::npos);
        Expected e = expected_of(entry.path());
        std::vector<std::string> pictures = e.pictures;
        if (e.sound) {
            EXPECT_EQ(wav_problem(gallery / (name + ".wav")), "") << name << ".wav";
            EXPECT_NE(index.find(std::string("src=\"").append(name).append(".wav\"")), std::string::npos);
            pictures.push_back(name + "-spectrogram.png");
        }
        for (const std::string& p : pictures) {
            EXPECT_EQ(png_problem(gallery / p), "") << p;
            EXPECT_NE(index.find(std::string("<img src=\"").append(p).append("\"")), std::string::npos) << p;
        }
    }
    EXPECT_GT(examples, 0);
}

// The checks themselves catch what they are for: a cut WAV, a silent one,
// a PNG that stops short, and the shot and load lines of a script.
TEST(Gallery, ChecksCatchBrokenFiles) {
    fs::path dir = fs::temp_directory_path() / std::string("krvrun-gallery-").append(std::to_string(getpid()));
    fs::create_directories(dir);
    auto put = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    };
    auto wav = [](uint32_t data_bytes, char fill) {
        std::string w = "RIFF....WAVEfmt ";
        auto add32 = [&w](uint32_t v) { for (int k = 0; k < 4; ++k) w += char(v >> (8 * k)); };
        add32(16);
        add32(1 | 2u << 16);        // PCM, two channels
        add32(44100);
        add32(44100 * 4);
        add32(4 | 16u << 16);       // block align 4, 16 bits
        w += "data";
        add32(data_bytes);
        w.append(data_bytes, fill);
        for (int k = 0; k < 4; ++k) w[4 + k] = char((w.size() - 8) >> (8 * k));
        return w;
    };
    EXPECT_EQ(wav_problem(put("good.wav", wav(64, 5))), "");
    EXPECT_EQ(wav_problem(put("silent.wav", wav(64, 0))), "the data is silence");
    EXPECT_EQ(wav_problem(put("empty.wav", wav(0, 0))), "no data");
    std::string cut = wav(64, 5);
    cut.resize(cut.size() - 10);
    EXPECT_EQ(wav_problem(put("cut.wav", cut)), "the RIFF size is not the file's");
    EXPECT_EQ(wav_problem(put("none.wav", "")), "no RIFF WAVE header");

    std::string png = slurp(fs::path(GALLERY_DIR) / "text.png");
    ASSERT_GT(png.size(), 100u);
    EXPECT_EQ(png_problem(put("good.png", png)), "");
    EXPECT_NE(png_problem(put("short.png", png.substr(0, png.size() / 2))), "");

    Expected e = expected_of(put("s.krs", "load stdmain, sound\n# shot not.png\nshot a.png\nshot \"b c.png\" map 0 1\n"));
    EXPECT_EQ(e.pictures, (std::vector<std::string>{"a.png", "b c.png"}));
    EXPECT_TRUE(e.sound);
    EXPECT_FALSE(expected_of(put("t.krs", "load text2D, soundless\n")).sound);
    EXPECT_TRUE(expected_of(put("u.krs", "print 1\n")).sound);  // every module is loaded
    fs::remove_all(dir);
}

}  // namespace

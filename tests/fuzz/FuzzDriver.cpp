// A small stand-in for libFuzzer's main, linked into every fuzz target in the ordinary build.
//
//   <target> [--corpus=DIR] [--dict=FILE] [--runs=N] [--seed=S] [--max-len=N] [--max-seconds=T] [FILE...]
//
// With files, runs each once (to replay a crash or a corpus entry). Otherwise runs every file of
// the seed corpus, then N inputs made from them by seeded mutations: the same seed gives the same
// inputs on every machine, so a failure found here replays exactly. Crashes show as the process
// dying (under the sanitizers, with their report); before each mutated input its number is kept,
// and a failing input is written to fuzz-crash-<target>-<run> in the working folder.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// splitmix64: a tiny generator whose output is the same with every standard library.
struct Random {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return n == 0 ? 0 : size_t(next() % n); }
    bool oneIn(size_t n) { return below(n) == 0; }
};

Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// libFuzzer's dictionary format: one token a line, `name="value"` or `"value"`, with \\, \" and
// \xNN escapes; '#' starts a comment line.
std::vector<Bytes> readDictionary(const fs::path& path)
{
    std::vector<Bytes> tokens;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto open = line.find('"');
        const auto close = line.rfind('"');
        if (line.empty() || line[0] == '#' || open == std::string::npos || close <= open)
            continue;
        Bytes token;
        for (size_t i = open + 1; i < close; ++i) {
            if (line[i] == '\\' && i + 1 < close) {
                if (line[i + 1] == 'x' && i + 3 < close) {
                    token.push_back(uint8_t(std::strtoul(line.substr(i + 2, 2).c_str(), nullptr, 16)));
                    i += 3;
                } else {
                    token.push_back(uint8_t(line[++i]));
                }
            } else {
                token.push_back(uint8_t(line[i]));
            }
        }
        if (!token.empty())
            tokens.push_back(std::move(token));
    }
    return tokens;
}

class Mutator {
public:
    Mutator(uint64_t seed, const std::vector<Bytes>& corpus, const std::vector<Bytes>& dict, size_t maxLen)
        : rng_{seed}, corpus_(corpus), dict_(dict), maxLen_(maxLen) {}

    Bytes next()
    {
        Bytes data = corpus_.empty() ? Bytes{} : corpus_[rng_.below(corpus_.size())];
        const size_t steps = 1 + rng_.below(rng_.oneIn(4) ? 16 : 4);
        for (size_t i = 0; i < steps; ++i)
            mutate(data);
        if (data.size() > maxLen_)
            data.resize(maxLen_);
        return data;
    }

private:
    void mutate(Bytes& d)
    {
        static constexpr int64_t kInteresting[] = {0, 1, -1, 0x7f, 0x80, 0xff, 0x100, 0x7fff, 0x8000,
                                                   0xffff, 0x10000, 0x7fffffff, -0x80000000LL, 0xffffffff};
        switch (rng_.below(12)) {
        case 0: // flip a bit
            if (!d.empty())
                d[rng_.below(d.size())] ^= uint8_t(1u << rng_.below(8));
            break;
        case 1: // set a byte
            if (!d.empty())
                d[rng_.below(d.size())] = uint8_t(rng_.next());
            break;
        case 2: { // insert random bytes
            const size_t n = 1 + rng_.below(8);
            const size_t at = rng_.below(d.size() + 1);
            Bytes ins(n);
            for (auto& b : ins)
                b = uint8_t(rng_.next());
            d.insert(d.begin() + at, ins.begin(), ins.end());
            break;
        }
        case 3: { // erase a range
            if (d.empty())
                break;
            const size_t at = rng_.below(d.size());
            const size_t n = 1 + rng_.below(std::min<size_t>(d.size() - at, 16));
            d.erase(d.begin() + at, d.begin() + at + n);
            break;
        }
        case 4: { // duplicate a range somewhere else
            if (d.empty())
                break;
            const size_t from = rng_.below(d.size());
            const size_t n = 1 + rng_.below(std::min<size_t>(d.size() - from, 64));
            const Bytes chunk(d.begin() + from, d.begin() + from + n);
            const size_t at = rng_.below(d.size() + 1);
            d.insert(d.begin() + at, chunk.begin(), chunk.end());
            break;
        }
        case 5: // truncate
            if (!d.empty())
                d.resize(rng_.below(d.size()));
            break;
        case 6: { // splice with another corpus entry
            if (corpus_.empty())
                break;
            const Bytes& other = corpus_[rng_.below(corpus_.size())];
            const size_t cut = rng_.below(d.size() + 1);
            const size_t from = rng_.below(other.size() + 1);
            d.resize(cut);
            d.insert(d.end(), other.begin() + from, other.end());
            break;
        }
        case 7: { // write an interesting integer, either byte order
            if (d.empty())
                break;
            const int64_t v = kInteresting[rng_.below(std::size(kInteresting))];
            const size_t width = size_t(1) << rng_.below(3);
            const size_t at = rng_.below(d.size());
            const bool big = rng_.oneIn(2);
            for (size_t i = 0; i < width && at + i < d.size(); ++i) {
                const size_t shift = 8 * (big ? width - 1 - i : i);
                d[at + i] = uint8_t(uint64_t(v) >> shift);
            }
            break;
        }
        case 8: { // replace a run of digits with an interesting number
            std::vector<size_t> digits;
            for (size_t i = 0; i < d.size(); ++i)
                if (d[i] >= '0' && d[i] <= '9' && (i == 0 || d[i - 1] < '0' || d[i - 1] > '9'))
                    digits.push_back(i);
            if (digits.empty())
                break;
            const size_t at = digits[rng_.below(digits.size())];
            size_t end = at;
            while (end < d.size() && d[end] >= '0' && d[end] <= '9')
                ++end;
            const std::string n = std::to_string(kInteresting[rng_.below(std::size(kInteresting))]);
            d.erase(d.begin() + at, d.begin() + end);
            d.insert(d.begin() + at, n.begin(), n.end());
            break;
        }
        case 9:
        case 10: { // insert or overwrite with a dictionary token
            if (dict_.empty())
                break;
            const Bytes& t = dict_[rng_.below(dict_.size())];
            const size_t at = rng_.below(d.size() + 1);
            if (rng_.oneIn(2) || at + t.size() > d.size()) {
                d.insert(d.begin() + at, t.begin(), t.end());
            } else {
                std::copy(t.begin(), t.end(), d.begin() + at);
            }
            break;
        }
        default: { // swap two bytes
            if (d.size() < 2)
                break;
            std::swap(d[rng_.below(d.size())], d[rng_.below(d.size())]);
            break;
        }
        }
    }

    Random rng_;
    const std::vector<Bytes>& corpus_;
    const std::vector<Bytes>& dict_;
    size_t maxLen_;
};

std::string g_target;
const Bytes* g_current = nullptr;
std::string g_currentName;

// On a crash, keep the input that caused it so that it can be replayed by passing it as a file.
void keepCrashInput(int sig)
{
    if (g_current != nullptr) {
        const std::string name = "fuzz-crash-" + g_target + "-" + g_currentName;
        if (FILE* f = std::fopen(name.c_str(), "wb")) {
            std::fwrite(g_current->data(), 1, g_current->size(), f);
            std::fclose(f);
            std::fprintf(stderr, "fuzz: input %s written to %s\n", g_currentName.c_str(), name.c_str());
        }
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void runOne(const Bytes& data, const std::string& name)
{
    g_current = &data;
    g_currentName = name;
    // A copy of exactly the input's size, so that a read past its end is seen by the sanitizers.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[data.size()]);
    std::copy(data.begin(), data.end(), copy.get());
    LLVMFuzzerTestOneInput(copy.get(), data.size());
    g_current = nullptr;
}

std::string optionValue(std::string_view arg, std::string_view name)
{
    return arg.substr(0, name.size()) == name ? std::string(arg.substr(name.size())) : std::string();
}

} // namespace

int main(int argc, char** argv)
{
    g_target = fs::path(argv[0]).filename().string();
    fs::path corpusDir;
    fs::path dictFile;
    uint64_t runs = 20000;
    uint64_t seed = 1;
    size_t maxLen = 4096;
    double maxSeconds = 60;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (auto v = optionValue(arg, "--corpus="); !v.empty())
            corpusDir = v;
        else if (auto v = optionValue(arg, "--dict="); !v.empty())
            dictFile = v;
        else if (auto v = optionValue(arg, "--runs="); !v.empty())
            runs = std::strtoull(v.c_str(), nullptr, 10);
        else if (auto v = optionValue(arg, "--seed="); !v.empty())
            seed = std::strtoull(v.c_str(), nullptr, 10);
        else if (auto v = optionValue(arg, "--max-len="); !v.empty())
            maxLen = std::strtoull(v.c_str(), nullptr, 10);
        else if (auto v = optionValue(arg, "--max-seconds="); !v.empty())
            maxSeconds = std::strtod(v.c_str(), nullptr);
        else if (arg.substr(0, 2) == "--" || arg.substr(0, 1) == "-") {
            std::fprintf(stderr, "fuzz: unknown option %s\n", argv[i]);
            return 2;
        } else
            files.emplace_back(arg);
    }
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        std::signal(sig, keepCrashInput);

    if (!files.empty()) {
        for (const auto& f : files)
            runOne(readFile(f), f.filename().string());
        std::printf("fuzz: %zu inputs ran\n", files.size());
        return 0;
    }

    std::vector<Bytes> corpus;
    if (!corpusDir.empty() && fs::is_directory(corpusDir)) {
        std::vector<fs::path> paths;
        for (const auto& e : fs::directory_iterator(corpusDir))
            if (e.is_regular_file())
                paths.push_back(e.path());
        std::sort(paths.begin(), paths.end()); // the same order everywhere, for the same mutations
        for (const auto& p : paths) {
            corpus.push_back(readFile(p));
            runOne(corpus.back(), p.filename().string());
        }
    }
    if (corpus.empty())
        corpus.emplace_back();
    const std::vector<Bytes> dict = dictFile.empty() ? std::vector<Bytes>{} : readDictionary(dictFile);

    Mutator mutator(seed, corpus, dict, maxLen);
    const auto start = std::chrono::steady_clock::now();
    uint64_t done = 0;
    for (; done < runs; ++done) {
        const Bytes input = mutator.next();
        runOne(input, "seed" + std::to_string(seed) + "-run" + std::to_string(done));
        if ((done & 255) == 0
            && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > maxSeconds) {
            std::printf("fuzz: stopped after %.0f s\n", maxSeconds);
            break;
        }
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("fuzz: %zu corpus inputs, %llu mutated inputs (seed %llu, %zu dictionary tokens) in %.2f s\n",
                corpus.size(), static_cast<unsigned long long>(done), static_cast<unsigned long long>(seed),
                dict.size(), secs);
    return 0;
}

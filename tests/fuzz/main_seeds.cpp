/* Writes a target's seeds: each scenario is run with the answers it names, and every answer
   the run asks for is recorded as the bytes from which FuzzedDataProvider gives it back (numbers
   from the end of the input, most significant byte first; texts from the front, a backslash
   doubled and a backslash and one other byte ending a text shorter than its limit).
   Usage: <target>_seeds DIR */
#include <stdio.h>
#include <stdlib.h>

#include <deque>
#include <map>

#include "answers.h"
#include "target.h"

namespace {

class Recorder : public fuzz::Source {
public:
    explicit Recorder(const fuzz::Scenario &s) : scenario(s)
    {
        for (const auto &p : s.picks)
            picks[p.first].push_back(p.second);
        for (const auto &t : s.texts)
            texts[t.first].push_back(t.second);
    }

    uint64_t pick(const char *what, uint64_t lo, uint64_t hi) override
    {
        uint64_t v = lo;
        std::deque<uint64_t> &q = picks[what];
        if (!q.empty()) {
            v = q.front();
            q.pop_front();
        }
        if (v < lo || v > hi) {
            fprintf(stderr, "%s: %s = %llu is outside [%llu, %llu]\n", scenario.name, what, (unsigned long long)v,
                    (unsigned long long)lo, (unsigned long long)hi);
            exit(2);
        }
        uint64_t range = hi - lo, r = v - lo;
        int k = 0;
        while (k < 8 && (range >> (8 * k)) > 0)
            k++;
        for (int i = k - 1; i >= 0; i--)
            back.push_back((unsigned char)(r >> (8 * i)));
        return v;
    }

    std::string text(const char *what, size_t max) override
    {
        std::string t;
        std::deque<std::string> &q = texts[what];
        if (!q.empty()) {
            t = q.front();
            q.pop_front();
        }
        if (t.size() > max)
            t.resize(max);
        for (char c : t) {
            front.push_back(c);
            if (c == '\\')
                front.push_back(c);
        }
        if (t.size() < max)
            front += "\\;";
        return t;
    }

    /* Every answer the scenario names was asked for. */
    void checkAllUsed() const
    {
        for (const auto &p : picks)
            if (!p.second.empty())
                fail("the run never asked for", p.first);
        for (const auto &t : texts)
            if (!t.second.empty())
                fail("the run never asked for the text", t.first);
    }

    std::string bytes() const { return front + std::string(back.rbegin(), back.rend()); }

private:
    void fail(const char *why, const std::string &what) const
    {
        fprintf(stderr, "%s: %s %s\n", scenario.name, why, what.c_str());
        exit(2);
    }

    const fuzz::Scenario &scenario;
    std::map<std::string, std::deque<uint64_t>> picks;
    std::map<std::string, std::deque<std::string>> texts;
    std::string front, back;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    for (const fuzz::Scenario &s : fuzz::scenarios()) {
        Recorder recorder(s);
        fuzz::use(&recorder);
        fuzz::runTarget();
        recorder.checkAllUsed();
        std::string path = std::string(argv[1]) + "/" + s.name;
        FILE *f = fopen(path.c_str(), "wb");
        std::string b = recorder.bytes();
        if (f == NULL || fwrite(b.data(), 1, b.size(), f) != b.size() || fclose(f) != 0) {
            perror(path.c_str());
            return 1;
        }
    }
    return 0;
}

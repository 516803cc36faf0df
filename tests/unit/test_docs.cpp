// The configuration reference (docs/configuration.md) names every section and key that the
// desk writes into a new config.ini. A key of a numbered run (BrokerID1 .. BrokerID200) may be
// named within a range written "`BrokerID1`–`BrokerID10`".
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desk/core/desk.h"
#include "tests/support/fakes.h"
#include "tests/support/testpaths.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every "[section]" and every key of an INI text, in file order.
std::vector<std::string> SectionsAndKeys(const std::string& ini) {
    std::vector<std::string> out;
    std::istringstream in(ini);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        out.push_back(line.front() == '[' ? line : line.substr(0, line.find('=')));
    }
    return out;
}

// A key that ends in a number: its stem and the number.
std::optional<std::pair<std::string, long>> Numbered(const std::string& key) {
    size_t digits = key.size();
    while (digits > 0 && key[digits - 1] >= '0' && key[digits - 1] <= '9') --digits;
    if (digits == 0 || digits == key.size()) return std::nullopt;
    return std::make_pair(key.substr(0, digits), std::stol(key.substr(digits)));
}

// Whether the text names `key` in backquotes, or names a range "`StemA`–`StemB`" that holds it.
bool Names(const std::string& doc, const std::string& key) {
    if (doc.find("`" + key + "`") != std::string::npos) return true;
    const auto numbered = Numbered(key);
    if (!numbered) return false;
    const auto& [stem, n] = *numbered;
    const std::string open = "`" + stem, dash = "`\u2013`";
    for (size_t at = doc.find(open); at != std::string::npos; at = doc.find(open, at + 1)) {
        size_t p = at + open.size();
        const size_t firstEnd = doc.find(dash, p);
        if (firstEnd == std::string::npos) break;
        const auto first = Numbered(doc.substr(at + 1, firstEnd - at - 1));
        p = firstEnd + dash.size();
        const size_t lastEnd = doc.find('`', p);
        if (lastEnd == std::string::npos) break;
        const auto last = Numbered(doc.substr(p, lastEnd - p));
        if (first && last && first->first == stem && last->first == stem && first->second <= n &&
            n <= last->second)
            return true;
    }
    return false;
}

} // namespace

TEST(Docs, TheConfigurationReferenceNamesEveryKeyOfANewConfigIni) {
    const std::string doc = ReadText(QUORVEL_DOCS_DIR "/configuration.md");
    ASSERT_FALSE(doc.empty()) << QUORVEL_DOCS_DIR "/configuration.md";

    // The desk's first start in an empty folder writes config.ini with every key it reads.
    TempDir dir;
    const DeskPaths paths = PathsIn(dir);
    FakeControls controls;
    FakeView view;
    ManualClock clock{46000.5};
    Desk desk(controls, view, clock, paths);
    desk.FormCreate();
    const std::vector<std::string> written = SectionsAndKeys(ReadText(paths.configIni));
    ASSERT_GT(written.size(), 200u);

    for (const std::string& name : written)
        EXPECT_TRUE(Names(doc, name)) << name << " is not in docs/configuration.md";
}

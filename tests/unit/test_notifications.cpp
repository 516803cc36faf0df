/*
 * Tests for the notification list and the code-page helpers. They check how a timestamp is built
 * from a time and a separator, and that new lines go to the front. They check the file form:
 * Windows-1252 with CR LF on save, and the byte-order marks and line ends that loading accepts.
 * They also cover random bytes, failed loads and saves, the point at which the desk saves the list
 * during SaveData, and UTF-8 to UTF-16 conversion. WriteRaw lays down exact file bytes, and Loaded
 * reads them back through a fresh list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "desk/core/desk.h"
#include "desk/core/notifications.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "tests/support/fakes.h"
#include "tests/support/tempdir.h"
#include "tests/support/testpaths.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Binary mode keeps CR and LF bytes untranslated, which the line-end cases depend on. The
// temporary stream is closed at the end of the statement, so the file is complete before any later
// Load.
void WriteRaw(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh list for each call means the result holds only what the file gives. The note that Load
// returns is dropped here.
std::vector<std::string> Loaded(const std::string& path) {
    NotificationList list;
    list.Load(path);
    return {list.Lines().begin(), list.Lines().end()};
}

using Lines = std::vector<std::string>;

} // namespace

// The separator goes between hours, minutes and seconds, and once more before the closing space.
// Milliseconds follow a comma, padded to three digits, so 7 ms gives ",007" and 0 ms gives ",000".
TEST(Notifications, TimeStampUsesTheLocaleTimeSeparator) {
    struct Case {
        TDateTime when;
        char sep;
        const char* text;
    };
    for (const Case c : {Case{EncodeDateTime(2026, 12, 8, 19, 45, 14, 123), ':', "08.12. 19:45:14,123: "},
                         {EncodeDateTime(2026, 12, 8, 19, 45, 14, 123), '.', "08.12. 19.45.14,123. "},
                         {EncodeDateTime(2027, 1, 1, 0, 0, 0, 0), ':', "01.01. 00:00:00,000: "},
                         {EncodeDateTime(2026, 3, 9, 7, 5, 3, 7), ':', "09.03. 07:05:03,007: "},
                         {EncodeDateTime(2026, 12, 31, 23, 59, 59, 999), ':', "31.12. 23:59:59,999: "}})
        EXPECT_EQ(NotificationTimeStamp(c.when, c.sep), c.text);
}

// Each Add puts the stamped line in front of the older ones, so index 0 is always the last one
// added.
TEST(Notifications, NewestLineComesFirst) {
    NotificationList list;
    list.Add(EncodeDateTime(2026, 12, 8, 19, 45, 14, 123), ':', "first");
    list.Add(EncodeDateTime(2026, 12, 8, 19, 45, 15, 0), ':', "second");
    ASSERT_EQ(list.Lines().size(), 2u);
    EXPECT_EQ(list.Lines()[0], "08.12. 19:45:15,000: second");
    EXPECT_EQ(list.Lines()[1], "08.12. 19:45:14,123: first");
    list.Clear();
    EXPECT_TRUE(list.Lines().empty());
}

// Time 0 is used so that both stamps are the same fixed text. Characters with no code-page form
// each become a single '?', even the four-byte UTF-8 one, not one '?' per byte.
TEST(Notifications, FileIsWindows1252WithCrLfAfterEveryLine) {
    TempDir dir;
    const std::string path = dir.File("Notifications.txt");
    NotificationList list;
    list.Add(0, ':', "K\xC3\xA4ufer \xE2\x82\xAC \xC3\x9F");   // "Käufer € ß"
    list.Add(0, ':', "Omega \xCE\xA9 smile \xF0\x9F\x98\x80"); // no form in the code page: '?'
    // The file is written in list order, newest first, and every line ends with CR LF, the last
    // line included.
    list.Save(path);
    EXPECT_EQ(ReadWholeFile(path), "30.12. 00:00:00,000: Omega ? smile ?\r\n"
                                   "30.12. 00:00:00,000: K\xE4ufer \x80 \xDF\r\n");
    // Loading gives the lines back in the same order, as the code page holds them.
    EXPECT_EQ(Loaded(path), (Lines{"30.12. 00:00:00,000: Omega ? smile ?", list.Lines()[1]}));

    // An emptied list writes an empty file.
    list.Clear();
    // Saving an empty list truncates the file rather than leaving the old lines in place.
    list.Save(path);
    EXPECT_EQ(ReadWholeFile(path), "");
}

// All 256 byte values except CR and LF go on one line. Converting to UTF-8 on load and back on
// save must reproduce the bytes exactly.
TEST(Notifications, EveryCodePageByteSurvivesALoadAndASave) {
    TempDir dir;
    const std::string path = dir.File("Notifications.txt");
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        if (b != '\r' && b != '\n') bytes += static_cast<char>(b);
    bytes += "\r\n";
    WriteRaw(path, bytes);
    NotificationList list;
    list.Load(path);
    ASSERT_EQ(list.Lines().size(), 1u);
    // 254 characters, one per byte, with the euro sign for 0x80.
    const std::string& line = list.Lines()[0];
    // Bytes whose top two bits are not 10 start a UTF-8 character, so counting them counts
    // characters: 256 byte values minus CR and LF gives 254.
    EXPECT_EQ(std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; }), 254);
    EXPECT_NE(line.find("\xE2\x82\xAC"), std::string::npos);
    list.Save(path);
    EXPECT_EQ(ReadWholeFile(path), bytes);
}

TEST(Notifications, ReadingAcceptsTheCodePageAndByteOrderMarks) {
    TempDir dir;
    const std::string path = dir.File("Notifications.txt");
    struct Case {
        const char* name;
        std::string bytes;
        Lines lines;
    };
    // Explicit lengths are needed because these literals contain NUL bytes, and without a length
    // std::string would stop at the first one. Here the length is 14 bytes after the 2-byte mark.
    const std::string u16le = std::string("\xFF\xFE", 2) + std::string("a\0\xE4\0\r\0\n\0"
                                                                       "b\0\x3D\xD8\x00\xDE",
                                                                       14);
    // The big-endian text has only an LF between its two lines, which also splits them.
    const std::string u16be = std::string("\xFE\xFF", 2) + std::string("\0a\0\xE4\0\n\0b", 8);
    const std::vector<Case> cases = {
        {"three lines", "third\r\nsecond\r\nfirst\r\n", {"third", "second", "first"}},
        {"no final line end", "one\r\ntwo", {"one", "two"}},
        {"LF and CR line ends", "a\nb\rc\r\n\r\nd\n", {"a", "b", "c", "", "d"}},
        {"code page",
         "Gr\xFC\xDF\x65 \x80",
         {"Gr\xC3\xBC\xC3\x9F"
          "e \xE2\x82\xAC"}},
        {"UTF-8 mark",
         "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F"
         "e\r\n",
         {"Gr\xC3\xBC\xC3\x9F"
          "e"}},
        {"UTF-8 mark, broken sequences",
         "\xEF\xBB\xBF"
         "a\xC3\x28\xED\xA0\x80\xF8z",
         {"a\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"}},
        {"UTF-16LE mark", u16le, {"a\xC3\xA4", "b\xF0\x9F\x98\x80"}},
        {"UTF-16BE mark", u16be, {"a\xC3\xA4", "b"}},
        {"UTF-16LE, lone surrogate and odd byte",
         std::string("\xFF\xFE"
                     "\x00\xD8"
                     "x\0"
                     "y",
                     7),
         {"\xEF\xBF\xBDx"}},
        {"empty", "", {}},
    };
    // One path is overwritten for each case, and the case name is printed with any mismatch. A
    // line end at the very end adds no empty line, while an empty line between two line ends is
    // kept.
    for (const Case& c : cases) {
        WriteRaw(path, c.bytes);
        EXPECT_EQ(Loaded(path), c.lines) << c.name;
    }
}

// The fixed seed 11 makes the random bytes the same on every run. Each prefix sends 50000 bytes
// down a different decoding path. After a load that must give at least one line, an added line
// must survive a save and come back first.
TEST(Notifications, JunkLoadsAndSavesWithoutFailing) {
    TempDir dir;
    const std::string path = dir.File("Notifications.txt");
    std::mt19937 rng(11);
    for (const std::string prefix : {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"}) {
        std::string junk = prefix;
        for (int i = 0; i < 50000; ++i) junk += static_cast<char>(rng() & 0xFF);
        WriteRaw(path, junk);
        NotificationList list;
        list.Load(path);
        EXPECT_FALSE(list.Lines().empty());
        list.Add(0, ':', "after junk");
        EXPECT_NO_THROW(list.Save(path));
        EXPECT_EQ(Loaded(path).front(), "30.12. 00:00:00,000: after junk");
    }
}

// A load that fails yields an empty list, plus a note when something had to be moved. A save that
// fails throws FileError and leaves the list unchanged.
TEST(Notifications, LoadFailuresGiveAnEmptyListAndSaveFailuresRaise) {
    TempDir dir;
    // No file: empty, and nothing is created until the first save.
    const std::string path = dir.File("Notifications.txt");
    // Loading a missing file must not create it.
    EXPECT_TRUE(Loaded(path).empty());
    EXPECT_FALSE(FileExists(path));
    // A directory in the file's place: empty, and moved aside whole, with a word about it.
    std::filesystem::create_directories(path + "/inside");
    {
        NotificationList l;
        const std::string note = l.Load(path);
        EXPECT_TRUE(l.Lines().empty());
        EXPECT_NE(note.find("is not a regular file"), std::string::npos) << note;
        EXPECT_FALSE(std::filesystem::exists(path));
        // The note names the moved directory after "set aside as " (13 characters). substr skips
        // those 13 and also leaves off the note's final character.
        const auto at = note.find("set aside as ");
        ASSERT_NE(at, std::string::npos) << note;
        const std::string aside = note.substr(at + 13, note.size() - at - 14);
        EXPECT_TRUE(std::filesystem::is_directory(aside + "/inside")) << aside;
    }
    // One standing there at save time is not replaced.
    std::filesystem::create_directory(path);

    // A save that cannot create the file raises and keeps the list.
    NotificationList list;
    list.Add(0, ':', "kept");
    // The parent directory does not exist, so the file cannot be created.
    EXPECT_THROW(list.Save(dir.File("missing/Notifications.txt")), FileError);
    // The directory created just above now stands where the file should be, so this save throws
    // too.
    EXPECT_THROW(list.Save(path), FileError);
    EXPECT_EQ(list.Lines().size(), 1u);
}

// The overridden SaveNotifications records whether Data.dat already existed when it was called.
// That proves SaveData writes the snapshot first, and saves the list exactly once.
TEST(Notifications, SaveDataSavesTheListAfterTheSnapshot) {
    TempDir dir;
    FakeControls controls;
    struct View : FakeView {
        std::string dataDat;
        bool snapshotFirst = false;
        void SaveNotifications() override {
            FakeView::SaveNotifications();
            snapshotFirst = FileExists(dataDat);
        }
    } view;
    view.dataDat = dir.File("Data.dat");
    ManualClock clock;
    DeskPaths p = PathsIn(dir);
    Desk desk(controls, view, clock, p);
    desk.FormCreate();
    desk.files.SaveData();
    EXPECT_EQ(view.notificationSaves, 1);
    EXPECT_TRUE(view.snapshotFirst);
}

// A box's text in UTF-16: characters beyond the basic plane as surrogate pairs, a malformed
// sequence as the replacement character.
TEST(CodePage, Utf8ToUtf16KeepsEveryCharacter) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"Orderlist.xml", u"Orderlist.xml"}, {"Datens\xC3\xA4tze \xE2\x82\xAC", u"Datens\u00E4tze \u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"}, {"a\xC3(b", u"a\uFFFD(b"},
        {"\xE2\x82", u"\uFFFD\uFFFD"},       {"", u""},
    };
    // A truncated or malformed UTF-8 sequence becomes one replacement character for each bad byte
    // or lead, as the "a\xC3(b" and two-byte cases show. A character outside the basic plane
    // becomes a surrogate pair.
    for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
}

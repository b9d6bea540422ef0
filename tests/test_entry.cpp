// The command line after the program's name, as the start-up hands it to WinMain: the name ends at
// the first blank outside double quotes, and the blanks after it are skipped.
#include <gtest/gtest.h>

#include <string>

#include "flash.h"

namespace {

TEST(Entry, CommandTailSkipsTheProgramsName)
{
    struct Case {
        const char *line;
        const char *tail;
    } cases[] = {
        {"flash.exe", ""},
        {"flash.exe /x y", "/x y"},
        {"flash.exe \t  a", "a"},
        {"\"C:\\Program Files\\flash.exe\"", ""},
        {"\"C:\\Program Files\\flash.exe\" a b", "a b"},
        {"\"C:\\Program Files\\flash.exe\"a", ""}, // one name: the quotes only protect blanks
        {"C:\\Users\\me\\\"Down loads\"\\flash.exe  z", "z"},
        {"\"never closed a b", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        std::string line = c.line;
        char *tail = CommandTail(&line[0]);
        EXPECT_EQ(std::string(tail), c.tail) << c.line;
        EXPECT_TRUE(tail >= &line[0] && tail <= &line[0] + line.size()) << c.line;
    }
}

} // namespace

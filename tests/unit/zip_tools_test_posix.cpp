// Archives made by the usual tools, at run time, read back and extracted.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "install/unzip.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/zip.h"
#include "tests/unit/tempdir.h"
#include "tests/unit/tree_snapshot.h"

namespace {

struct toolCase {
    // Also the suffix of the GoogleTest name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    std::string name;
    std::string program;  // must be in PATH, or the case is skipped
    std::string command;  // run by sh in the source folder; makes ../out.zip from game/
    bool storesLinks;     // false: the link's target content is archived instead
    bool descriptors = false;  // sizes and CRCs only after the data
};

// Python's zipfile writing every directory and file under game/; a sink
// without tell() makes it write data descriptors.
std::string pythonZip(const std::string& openArgs, const std::string& sink) {
    // The script stands inside the shell's single quotes, so neither it nor the two arguments may
    // hold one. openArgs is pasted straight after "w" and must bring its own leading comma; sink
    // is an expression that may use f, which is bound before it. The with statement closes z
    // before f, so the central directory still reaches the file. open() follows game/link, which
    // is why these rows have storesLinks false.
    return "python3 -c '\n"
           "import io, os, zipfile\n"
           "class Sink(io.RawIOBase):\n"
           "    def __init__(self, f): self.f = f\n"
           "    def writable(self): return True\n"
           "    def write(self, b): return self.f.write(b)\n"
           "with open(\"../out.zip\", \"wb\") as f, zipfile.ZipFile(" + sink + ", \"w\", zipfile.ZIP_DEFLATED) as z:\n"
           "    for root, dirs, files in sorted(os.walk(\"game\")):\n"
           "        z.writestr(root + \"/\", b\"\")\n"
           "        for name in sorted(files):\n"
           "            path = os.path.join(root, name)\n"
           "            with open(path, \"rb\") as src, z.open(path, \"w\"" + openArgs + ") as dst:\n"
           "                dst.write(src.read())\n"
           "'";
}

// -y makes zip store the link itself; the piped row leaves it out and so archives the text of
// readme.txt.
const std::vector<toolCase> tools = {
    {"InfoZip", "zip", "zip -q -r -y ../out.zip game", true},
    {"InfoZipStoredZip64", "zip", "zip -q -r -y -0 -fz ../out.zip game", true},
    {"InfoZipPipeDescriptors", "zip", "zip -q -r - game | cat > ../out.zip", false, true},
    {"PythonZipfile", "python3", pythonZip("", "f"), false},
    {"PythonZipfileForceZip64", "python3", pythonZip(", force_zip64=True", "f"), false},
    {"PythonZipfileStreamed", "python3", pythonZip("", "Sink(f)"), false, true},
    {"Bsdtar", "bsdtar", "bsdtar -a -cf ../out.zip game", true, true},
    {"SevenZip", "7z", "7z a -tzip -bd -bso0 ../out.zip game", true},
};

// GoogleTest finds this by argument-dependent lookup and uses it in its messages, where it would
// otherwise dump the struct's bytes.
void PrintTo(const toolCase& tool, std::ostream* out) {
    *out << tool.name;
}

class zipTools : public ::testing::TestWithParam<toolCase> {
protected:
    // Declared first because the initialisers below read it, and members are initialised in order
    // of declaration.
    std::string work = makeTempDir();
    std::string source = joinPath(work, "src");
    // The commands run in source and write ../out.zip, so this must stay beside src under that
    // very name.
    std::string archive = joinPath(work, "out.zip");
    std::string target = joinPath(work, "target");

    void makeSource() {
        std::string big;
        // Roughly 1.2 MB of varied text: i = 1 gives "7919," and i = 13 gives 102947 % 100003, so
        // "2944" and a line break. The largest product, 199999 * 7919 = 1583792081, still fits a
        // 32-bit int.
        for (int i = 0; i < 200000; ++i) big += std::to_string(i * 7919 % 100003) + (i % 13 ? "," : "\n");
        ASSERT_TRUE(makeDirs(joinPath(source, "game/emptydir")).ok());
        ASSERT_TRUE(makeDirs(joinPath(source, "game/sub/deeper")).ok());
        ASSERT_TRUE(writeWholeFile(joinPath(source, "game/readme.txt"), "hello\n").ok());
        ASSERT_TRUE(writeWholeFile(joinPath(source, "game/empty.txt"), "").ok());
        ASSERT_TRUE(writeWholeFile(joinPath(source, "game/sub/numbers.csv"), big).ok());
        ASSERT_TRUE(writeWholeFile(joinPath(source, "game/sub/deeper/x.cfg"), "key=value").ok());
        std::filesystem::create_symlink("readme.txt", joinPath(source, "game/link"));
    }
};

TEST_P(zipTools, archiveReadsBackAndExtractsToTheSameTree) {
    const toolCase& tool = GetParam();
    if (!findProgram(tool.program).ok()) GTEST_SKIP() << tool.program << " is not installed; " << tool.name << " not checked";
    makeSource();
    Result<int> made = runAndWait({.program = "sh", .args = {"-c", tool.command}, .workDir = source});
    ASSERT_TRUE(made.ok()) << made.error().text;
    ASSERT_EQ(*made, 0) << tool.command;

    Result<zipArchive> listed = openZip(archive);
    ASSERT_TRUE(listed.ok()) << listed.error().text;
    EXPECT_GE(listed->entries.size(), 9u);  // 4 directories, 5 files
    // Bit 3 of the flags marks an entry whose sizes and CRC follow its data. One such entry meets
    // a true descriptors; false demands that there is none.
    const bool anyDescriptor = std::any_of(listed->entries.begin(), listed->entries.end(),
                                           [](const zipEntry& e) { return (e.flags & 8) != 0; });
    EXPECT_EQ(anyDescriptor, tool.descriptors);

    progress p;
    p.file = joinPath(work, "progress.txt");
    Status extracted = unzip(archive, target, p);
    ASSERT_TRUE(extracted.ok()) << extracted.error().text;
    std::set<std::string> expected = treeSnapshot(source);  // follows the link
    if (tool.storesLinks) {
        // The snapshot reads through links, so a link recreated on disk would show "hello" again;
        // the new entry asks for a plain file holding the target's name.
        expected.erase("game/link=hello\n");
        expected.insert("game/link=readme.txt");
    }
    EXPECT_EQ(treeSnapshot(target), expected);
}

INSTANTIATE_TEST_SUITE_P(realArchives, zipTools, ::testing::ValuesIn(tools),
                         [](const auto& info) { return info.param.name; });

}  // namespace

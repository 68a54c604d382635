// The file and folder helpers on real files of a simulated machine's drive.
#include <QProcess>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "file_size_limit.h"
#include "kvxFileTool.h"
#include "test_machine.h"

namespace {

// Makes the parent folders and truncates any old content. A failing QVERIFY returns only from this
// helper.
void touch(const QString& hostPath, const QByteArray& content = QByteArray()) {
    QDir().mkpath(QFileInfo(hostPath).path());
    QFile file(hostPath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Returns a marker for a missing file, so that a missing file and an empty file compare
// differently.
QByteArray contentOf(const QString& hostPath) {
    QFile file(hostPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every entry below a folder (hidden ones too), as sorted relative paths; links marked.
QStringList treeOf(const QString& hostFolder) {
    QStringList entries;
    // Hidden and System are included so that hidden files and dangling links, which Qt lists only
    // with System, appear too. Without FollowSymlinks, a linked folder shows up as one entry and
    // is not descended into.
    QDirIterator it(hostFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        QString entry = QDir(hostFolder).relativeFilePath(it.filePath());
        // Marks links, so a check can tell a link apart from a copied file or folder.
        if (it.fileInfo().isSymLink()) entry += " -> link";
        entries << entry;
    }
    // Sorted, so the comparisons do not depend on the order in which the file system lists
    // entries.
    entries.sort();
    return entries;
}

}  // namespace

// Each test runs on a fresh TestMachine, with the working folder set to the machine's C:\work so
// that relative paths stay inside it.
class FileToolTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        machine_.reset(new TestMachine);
        machine_->use();
        // Relative names resolve inside the machine's folder, not wherever ctest runs.
        previousFolder_ = QDir::currentPath();
        // mkdir returns the host path, which becomes the current folder.
        QVERIFY(QDir::setCurrent(machine_->mkdir("C:\\work")));
    }
    void cleanup() {
        // Leaves the machine's folder before it is deleted.
        QDir::setCurrent(previousFolder_);
        machine_.reset();
    }

    void createFileMakesFolderAndFileAndKeepsContent() {
        QVERIFY(kvxFileTool::createFile("C:/x/Logs/app.log"));
        QVERIFY(QFileInfo(machine_->host("C:\\x\\Logs\\app.log")).isFile());
        QCOMPARE(contentOf(machine_->host("C:\\x\\Logs\\app.log")), QByteArray());
        // createFile must not leave the working folder changed.
        QCOMPARE(QDir::currentPath(), machine_->host("C:\\work"));

        touch(machine_->host("C:\\x\\Logs\\app.log"), "earlier lines\n");
        // An existing file is kept as it is, not truncated.
        QVERIFY(kvxFileTool::createFile("C:/x/Logs/app.log"));
        QCOMPARE(contentOf(machine_->host("C:\\x\\Logs\\app.log")), QByteArray("earlier lines\n"));
        QCOMPARE(QDir::currentPath(), machine_->host("C:\\work"));
    }

    void createFileWithoutAFileOrFolderPart_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("treeAfter");
        // Fails and creates nothing beyond the machine's own C:\work.
        QTest::newRow("bare file name") << "app.log" << QStringList{"drives", "drives/c", "drives/c/work"};
        // The folder C:/x is made, but no file is, and the call still returns false.
        QTest::newRow("closing slash") << "C:/x/"
                                       << QStringList{"drives", "drives/c", "drives/c/work", "drives/c/x"};
    }
    void createFileWithoutAFileOrFolderPart() {
        QFETCH(QString, path);
        QFETCH(QStringList, treeAfter);
        QVERIFY(!kvxFileTool::createFile(path));
        QCOMPARE(treeOf(machine_->root()), treeAfter);
        QCOMPARE(QDir::currentPath(), machine_->host("C:\\work"));
    }

    void pathsSplitAtTheLastSlash_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("dirPath");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("file") << "C:/a/b.log" << "C:/a" << "b.log";
        // Split at the last slash, which is dropped, so a root entry gets an empty folder part.
        QTest::newRow("root entry") << "/a" << "" << "a";
        QTest::newRow("closing slash") << "a/b/" << "a/b" << "";
        QTest::newRow("no slash") << "setup.exe" << "" << "setup.exe";
        QTest::newRow("url") << "http://host/files/setup.exe?v=2" << "http://host/files" << "setup.exe?v=2";
        // Only "/" splits, so a path with backslashes is treated as a bare name.
        QTest::newRow("backslashes are no separator") << "C:\\a\\b.log" << "" << "C:\\a\\b.log";
        // Only the last slash is removed, so the folder part keeps the first one.
        QTest::newRow("doubled slash") << "a//b" << "a/" << "b";
    }
    void pathsSplitAtTheLastSlash() {
        QFETCH(QString, path);
        QFETCH(QString, dirPath);
        QFETCH(QString, fileName);
        QCOMPARE(kvxFileTool::getDirPath(path), dirPath);
        QCOMPARE(kvxFileTool::getFileName(path), fileName);
    }

    void existsRemoveAndMakePath() {
        QVERIFY(!kvxFileTool::fileExists("C:\\App\\setup.exe"));
        // Removing a missing file reports failure.
        QVERIFY(!kvxFileTool::removeFile("C:\\App\\setup.exe"));
        touch(machine_->host("C:\\App\\setup.exe"));
        QVERIFY(kvxFileTool::fileExists("C:\\App\\setup.exe"));
        // fileExists is true for a folder too, not only for files.
        QVERIFY(kvxFileTool::fileExists("C:/App"));  // a folder exists too
        QVERIFY(kvxFileTool::removeFile("C:/App/setup.exe"));
        QVERIFY(!machine_->exists("C:\\App\\setup.exe"));

        QVERIFY(kvxFileTool::makePath("C:/App/Downloads/a/b"));
        QVERIFY(QFileInfo(machine_->host("C:\\App\\Downloads\\a\\b")).isDir());
        // Making a folder that already exists counts as success.
        QVERIFY(kvxFileTool::makePath("C:/App/Downloads"));  // already there
        // A relative path resolves against C:\work, the current folder that init() set.
        QVERIFY(kvxFileTool::makePath("relative/folder"));
        QVERIFY(QFileInfo(machine_->host("C:\\work\\relative\\folder")).isDir());
        // An empty path is refused.
        QVERIFY(!kvxFileTool::makePath(QString()));
    }

    void downloadFolderIsTheUsersOwn() {
        machine_->writeOwn("machine.ini", "[system]\nuser=alice\n");
        // use() is called again after writing the settings, so the user named there takes effect.
        machine_->use();
        QCOMPARE(kvxFileTool::getDownloadDir(), machine_->host("C:\\Users\\alice\\Downloads"));
    }

    void removeDirTreeRemovesOnlyTheFolderGiven_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("leftInD");
        // An empty path fails and removes nothing.
        QTest::newRow("empty path") << "" << false << QStringList{"sub", "sub/a.txt", "sub/deeper", "sub/deeper/b.txt"};
        // A folder that does not exist counts as already removed.
        QTest::newRow("missing folder") << "C:\\D\\none" << true
                                        << QStringList{"sub", "sub/a.txt", "sub/deeper", "sub/deeper/b.txt"};
        // The folder goes with all it holds, while its parent D stays.
        QTest::newRow("only content of its parent") << "C:\\D\\sub" << true << QStringList{};
        QTest::newRow("closing backslash") << "C:\\D\\sub\\" << true << QStringList{};
        // Only the deeper folder goes; its parent sub and sub's file stay.
        QTest::newRow("folder of the tree") << "C:/D/sub/deeper" << true << QStringList{"sub", "sub/a.txt"};
    }
    void removeDirTreeRemovesOnlyTheFolderGiven() {
        QFETCH(QString, folder);
        QFETCH(bool, result);
        QFETCH(QStringList, leftInD);
        touch(machine_->host("C:\\D\\sub\\a.txt"));
        touch(machine_->host("C:\\D\\sub\\deeper\\b.txt"));
        QCOMPARE(kvxFileTool::removeDirTree(folder), result);
        // The emptied parent D stays, and so does everything above it.
        QVERIFY(QFileInfo(machine_->host("C:\\D")).isDir());
        QCOMPARE(treeOf(machine_->host("C:\\D")), leftInD);
    }

    void removeDirTreeLeavesHiddenFilesAndFails() {
        touch(machine_->host("C:\\D\\sub\\visible.txt"));
        touch(machine_->host("C:\\D\\sub\\.hidden"));
        touch(machine_->host("C:\\D\\sub\\folder\\x.txt"));
        // Hidden entries are skipped, so sub cannot be removed, and the call fails. Visible files
        // and subfolders are removed before that.
        QVERIFY(!kvxFileTool::removeDirTree("C:\\D\\sub"));
        QCOMPARE(treeOf(machine_->host("C:\\D")), (QStringList{"sub", "sub/.hidden"}));
    }

    // Links inside the tree, or the tree itself a link: what they point to is never touched.
    void removeDirTreeNeverFollowsALink_data() {
        QTest::addColumn<QString>("removed");
        QTest::newRow("tree holding links to a folder and a file") << "C:\\tree";
        QTest::newRow("the tree is a link") << "C:\\tree-link";
        QTest::newRow("the tree is a link, closing backslash") << "C:\\tree-link\\";
    }
    void removeDirTreeNeverFollowsALink() {
        QFETCH(QString, removed);
        touch(machine_->host("C:\\keep\\precious.txt"), "mine");
        touch(machine_->host("C:\\tree\\own.txt"));
        // The three links cover a linked folder and a linked file inside the tree, and a tree that
        // is itself a link.
        QVERIFY(QFile::link(machine_->host("C:\\keep"), machine_->host("C:\\tree\\outside-folder")));
        QVERIFY(QFile::link(machine_->host("C:\\keep\\precious.txt"), machine_->host("C:\\tree\\outside-file")));
        QVERIFY(QFile::link(machine_->host("C:\\keep"), machine_->host("C:\\tree-link")));

        QVERIFY(kvxFileTool::removeDirTree(removed));
        // cleanPath drops a closing separator, so QFileInfo looks at the link itself and not at
        // its target.
        const QFileInfo gone(QDir::cleanPath(machine_->host(removed)));
        // Not even a dangling link is left, so the link itself was removed.
        QVERIFY(!gone.exists() && !gone.isSymLink());
        QCOMPARE(treeOf(machine_->host("C:\\keep")), QStringList{"precious.txt"});
        // The target's content is untouched.
        QCOMPARE(contentOf(machine_->host("C:\\keep\\precious.txt")), QByteArray("mine"));
    }

    void copyDirTreeCopiesTheVisibleTree() {
        touch(machine_->host("C:\\src\\a.txt"), "a");
        touch(machine_->host("C:\\src\\bin\\win64\\b.dll"), "b");
        // The hidden files are not copied, as the expected tree shows.
        touch(machine_->host("C:\\src\\.hidden"), "h");
        touch(machine_->host("C:\\src\\bin\\.hidden-too"), "h");
        // An empty folder is copied as an empty folder.
        QDir().mkpath(machine_->host("C:\\src\\empty"));
        // With overwrite set, the existing a.txt takes the source's content.
        touch(machine_->host("C:\\dst\\existing\\a.txt"), "old");

        QVERIFY(kvxFileTool::copyDirTree(QDir(machine_->host("C:\\src")), QDir(machine_->host("C:\\dst\\existing")), true));
        QCOMPARE(treeOf(machine_->host("C:\\dst\\existing")),
                 (QStringList{"a.txt", "bin", "bin/win64", "bin/win64/b.dll", "empty"}));
        QCOMPARE(contentOf(machine_->host("C:\\dst\\existing\\a.txt")), QByteArray("a"));
        QCOMPARE(contentOf(machine_->host("C:\\dst\\existing\\bin\\win64\\b.dll")), QByteArray("b"));

        // A new target is made with its parents.
        QVERIFY(kvxFileTool::copyDirTree(QDir(machine_->host("C:\\src")), QDir(machine_->host("C:\\new\\deep\\dst")), true));
        QCOMPARE(treeOf(machine_->host("C:\\new\\deep\\dst")),
                 (QStringList{"a.txt", "bin", "bin/win64", "bin/win64/b.dll", "empty"}));
    }

    void copyDirTreeFailures_data() {
        QTest::addColumn<QString>("setUp");
        QTest::addColumn<QStringList>("targetAfter");
        // With no source, no target is made either.
        QTest::newRow("missing source") << "missing" << QStringList{"<no target>"};
        // A target entry that cannot be removed (a folder where the source has a file).
        QTest::newRow("target entry not removable") << "blocked" << QStringList{"a.txt", "b.txt", "b.txt/inner"};
        // a.txt is copied before the link is met, and nothing from the linked folder arrives.
        QTest::newRow("link to a folder outside") << "folder link" << QStringList{"a.txt"};
        QTest::newRow("link to a file outside") << "file link" << QStringList{"a.txt"};
        // A source that is itself a link is refused before a target is made.
        QTest::newRow("source is a link") << "source link" << QStringList{"<no target>"};
    }
    void copyDirTreeFailures() {
        QFETCH(QString, setUp);
        QFETCH(QStringList, targetAfter);
        touch(machine_->host("C:\\keep\\precious.txt"), "mine");
        QString source = machine_->host("C:\\src");
        if (setUp != "missing") {
            touch(machine_->host("C:\\src\\a.txt"), "a");
            touch(machine_->host("C:\\src\\b.txt"), "b");
        }
        if (setUp == "blocked") touch(machine_->host("C:\\dst\\b.txt\\inner"));
        if (setUp == "folder link") QVERIFY(QFile::link(machine_->host("C:\\keep"), machine_->host("C:\\src\\b.txt-folder")));
        if (setUp == "file link") QVERIFY(QFile::link(machine_->host("C:\\keep\\precious.txt"), machine_->host("C:\\src\\b-link")));
        // In the link rows b.txt is removed, so the link is the only entry besides a.txt, and its
        // name sorts after a.txt.
        if (setUp == "folder link" || setUp == "file link") QFile::remove(machine_->host("C:\\src\\b.txt"));
        if (setUp == "source link") {
            QVERIFY(QFile::link(machine_->host("C:\\keep"), machine_->host("C:\\src-link")));
            source = machine_->host("C:\\src-link");
        }

        // Every row fails even though overwrite is set.
        QVERIFY(!kvxFileTool::copyDirTree(QDir(source), QDir(machine_->host("C:\\dst")), true));
        const QString target = machine_->host("C:\\dst");
        // The placeholder stands for a target that was never made.
        QCOMPARE(QFileInfo::exists(target) ? treeOf(target) : QStringList{"<no target>"}, targetAfter);
        // Nothing reached through a link was changed.
        QCOMPARE(treeOf(machine_->host("C:\\keep")), QStringList{"precious.txt"});
    }

    void copyDirTreeWithoutOverwriteKeepsExistingFiles() {
        touch(machine_->host("C:\\src\\a.txt"), "new");
        touch(machine_->host("C:\\dst\\a.txt"), "old");
        // Without overwrite, an existing file makes the copy fail and keeps its content.
        QVERIFY(!kvxFileTool::copyDirTree(QDir(machine_->host("C:\\src")), QDir(machine_->host("C:\\dst")), false));
        QCOMPARE(contentOf(machine_->host("C:\\dst\\a.txt")), QByteArray("old"));
    }

    void replaceFileWritesWholeOrNotAtAll_data() {
        QTest::addColumn<QString>("setUp");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("new file") << "" << int(kvxFileTool::ReplaceResult::Replaced) << QByteArray("new content");
        QTest::newRow("existing file") << "old" << int(kvxFileTool::ReplaceResult::Replaced) << QByteArray("new content");
        QTest::newRow("folder missing") << "no folder" << int(kvxFileTool::ReplaceResult::OpenFailed) << QByteArray("<missing>");
        // While a FileSizeLimit of 4 bytes is alive, the 11-byte "new content" cannot be written
        // whole, and "old" stays.
        QTest::newRow("short write") << "small files" << int(kvxFileTool::ReplaceResult::WriteFailed) << QByteArray("old");
        // Refused whoever runs the program (root too): neither replaced nor written in place.
        QTest::newRow("read-only file") << "read-only" << int(kvxFileTool::ReplaceResult::OpenFailed) << QByteArray("old");
    }
    void replaceFileWritesWholeOrNotAtAll() {
        QFETCH(QString, setUp);
        QFETCH(int, result);
        QFETCH(QByteArray, after);
        // Only the no-folder row writes into a folder that does not exist.
        const QString path = setUp == "no folder" ? "C:\\none\\f.json" : "C:\\cfg\\f.json";
        machine_->mkdir("C:\\cfg");
        if (setUp == "old" || setUp == "small files" || setUp == "read-only") touch(machine_->host("C:\\cfg\\f.json"), "old");
        // The encoded host path is what the POSIX calls below need.
        const QByteArray file = QFile::encodeName(machine_->host(path));
        // Mode 0444 makes the file read-only for its owner too.
        if (setUp == "read-only") QCOMPARE(::chmod(file.constData(), 0444), 0);
        struct stat before {};
        // Records the mode before the call. New files and the missing folder have no earlier mode
        // to compare.
        const bool existed = ::stat(file.constData(), &before) == 0;
        QString error;
        kvxFileTool::ReplaceResult got;
        {
            // The limit lives only around replaceFile, so it does not affect the reads and stats
            // that follow.
            std::unique_ptr<FileSizeLimit> limit(setUp == "small files" ? new FileSizeLimit(4) : nullptr);
            got = kvxFileTool::replaceFile(path, "new content", &error);
        }
        QCOMPARE(int(got), result);
        // An error text is set exactly when the file was not replaced.
        QCOMPARE(error.isEmpty(), got == kvxFileTool::ReplaceResult::Replaced);
        QCOMPARE(contentOf(machine_->host(path)), after);
        // No temporary file remains beside f.json.
        if (setUp != "no folder") QCOMPARE(treeOf(machine_->host("C:\\cfg")), QStringList{"f.json"});
        // The file keeps its mode, written or not.
        struct stat now {};
        // The comparison includes the setuid, setgid and sticky bits along with the permissions.
        if (existed) QCOMPARE(::stat(file.constData(), &now) == 0 ? now.st_mode & 07777 : 0u, before.st_mode & 07777);
    }

    // SteamVR's config folder may refuse new files while its files may be written (the
    // folder read-only, the files writable by all). The temporary file of an atomic rewrite
    // cannot be made there, and the file is written in place instead. Root is refused
    // nothing, so the writes run in a child process that setpriv starts as the unprivileged
    // user "nobody" (65534); the folder and files belong to root.
    void aFolderThatRefusesNewFilesStillGetsTheChange_data() {
        QTest::addColumn<QStringList>("write");  // the probe's arguments; {file} is the file
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QByteArray>("after");
        const QByteArray json = "{\n    \"steamvr\": {\n        \"motionSmoothing\": true\n    }\n}\n";
        const QByteArray rewritten = "{\n    \"steamvr\": {\n        \"motionSmoothing\": \"false\"\n    }\n}\n";
        // The probe rewrites the whole file with the given text, and "Replaced" is the word it
        // prints.
        QTest::newRow("rewrite of a JSON file") << QStringList{"replace", "{file}", QString::fromUtf8(rewritten)} << json
                                                << "Replaced" << rewritten;
        // Shorter new content must cut off the old tail of the file.
        QTest::newRow("a longer file gets shorter") << QStringList{"replace", "{file}", "{}"} << json << "Replaced"
                                                    << QByteArray("{}");
        // 100 bytes against a limit of 64 make the write in place fail, and the old JSON must
        // survive whole.
        QTest::newRow("a failed write in place leaves the old content")
            << QStringList{"--limit", "64", "replace", "{file}", QString(100, 'x')} << json << "WriteFailed" << json;
        // Uses CRLF lines; the key is changed without touching the line endings or the other
        // sections.
        const QByteArray ini = "; driver\r\n[VEMO]\r\nMicWork=0\r\n[NET]\r\ndstip=x\r\n";
        QTest::newRow("a key of the driver's settings")
            << QStringList{"profile", "{file}", "VEMO", "MicWork", "1"} << ini << "written"
            << QByteArray("; driver\r\n[VEMO]\r\nMicWork=1\r\n[NET]\r\ndstip=x\r\n");
    }
    void aFolderThatRefusesNewFilesStillGetsTheChange() {
        QFETCH(QStringList, write);
        QFETCH(QByteArray, before);
        QFETCH(QString, result);
        QFETCH(QByteArray, after);
        // Removed when the test ends, which is why the folder's mode is restored at the end.
        QTemporaryDir base(QDir::tempPath() + "/vemo-folder-XXXXXX");
        QVERIFY(base.isValid());
        const QString folder = base.path() + "/config";
        const QString file = folder + "/settings.file";
        QVERIFY(QDir().mkpath(folder));
        touch(file, before);
        // base must be traversable by the unprivileged user. The folder is made read-only last,
        // after the file has been written.
        QCOMPARE(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0666), 0);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        const auto run = [](QStringList arguments) {
            QString program = FILE_WRITE_PROBE;
            // Only when running as root is the probe wrapped in setpriv. Any other user is refused
            // new files already.
            if (::geteuid() == 0) {
                arguments = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", program} + arguments;
                program = "setpriv";
            }
            QProcess probe;
            probe.start(program, arguments);
            // A timeout or a nonzero exit returns the exit code and stderr, so the QCOMPARE shows
            // why the probe failed.
            if (!probe.waitForFinished(30000) || probe.exitCode() != 0) {
                return QString::fromUtf8("exit " + QByteArray::number(probe.exitCode()) + ": " + probe.readAllStandardError());
            }
            // The probe's result is the trimmed text it printed to stdout.
            return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
        };
        // The folder does refuse the writer a new file.
        QCOMPARE(run({"create", folder}), QString("refused"));
        // Puts the real path into the probe's arguments.
        write.replaceInStrings("{file}", file);
        QCOMPARE(run(write), result);
        QCOMPARE(contentOf(file), after);
        // No temporary file was left in the folder.
        QCOMPARE(treeOf(folder), QStringList{"settings.file"});
        // Written in place: the very file, with its permissions and its owner.
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0666));
        // The owner is still the test's user and not the writer, so the file was written in place
        // and not replaced with a new one.
        QCOMPARE(info.st_uid, ::geteuid());
        // Makes the folder writable again, so QTemporaryDir can remove it.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    }

private:
    // Replaced in each init() and reset in cleanup().
    std::unique_ptr<TestMachine> machine_;
    QString previousFolder_;
};

// Runs the tests in a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(FileToolTest)
#include "file_tool_test.moc"

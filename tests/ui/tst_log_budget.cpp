// SPDX-License-Identifier: MIT
// The log's default budget under a cgroup's memory limit (v2's memory.max,
// v1's memory.limit_in_bytes), read from a folder laid out as the cgroup file
// system and a process's cgroup file.
#include <sys/resource.h>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <map>

#include "LogBudget.h"

namespace {

using Limits = std::map<std::string, std::string>;  // cgroup path -> memory.max
using Files = std::map<std::string, std::string>;   // path in the file system -> content

// Being 64 bits wide, this keeps products such as 2048 * kMiB (2147483648) from overflowing an
// int.
constexpr std::uint64_t kMiB = 1 << 20;

// Lays out `files` under dir/fs and writes `cgroup` as the process's cgroup
// file; returns the two paths.
std::pair<std::string, std::string> Layout(const QTemporaryDir& dir, const std::string& cgroup,
                                           const Files& files) {
  // Both returned paths lie inside `dir`, which deletes its folder when destroyed, so the caller
  // must keep it alive until the paths have been read.
  const std::string fs = dir.filePath(QStringLiteral("fs")).toStdString();
  QDir().mkpath(QString::fromStdString(fs));
  for (const auto& [path, content] : files) {
    // An ofstream creates no folders, and a failed open would go unnoticed here, so the parent
    // folders come first. Each key starts with a slash, which makes plain concatenation with `fs`
    // a valid path.
    QDir().mkpath(QFileInfo(QString::fromStdString(fs + path)).path());
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // anything reads it.
    std::ofstream(fs + path) << content;
  }
  const std::string self = dir.filePath(QStringLiteral("cgroup")).toStdString();
  std::ofstream(self) << cgroup;
  return {fs, self};
}

// A unified hierarchy (v2) with the memory.max of `limits`, the process in
// `group`.
std::pair<std::string, std::string> Fixture(const QTemporaryDir& dir, const std::string& group,
                                            const Limits& limits) {
  Files files;
  // A limit "536870912" for "/a/b" becomes the file "/a/b/memory.max" holding "536870912\n".
  for (const auto& [path, max] : limits) files[path + "/memory.max"] = max + '\n';
  // The systemd line names a group with no files, so a reader that took the first line's path
  // instead of the one after "0::" would find no limit.
  return Layout(dir, "1:name=systemd:/elsewhere\n0::" + group + '\n', files);
}

// What v1 writes for "no limit" with 4 KiB pages.
const std::string kV1Unlimited = "9223372036854771712\n";

}  // namespace

// QTest columns and QFETCH need the map registered as a metatype. A second declaration for Files
// would define the same specialization twice.
Q_DECLARE_METATYPE(Limits)  // and Files, the same type

class LogBudgetTest : public QObject {
  Q_OBJECT

 private slots:
  void lowestLimitOfTheGroupAndThoseAbove_data() {
    QTest::addColumn<QString>("group");
    QTest::addColumn<Limits>("limits");
    QTest::addColumn<quint64>("expected");
    // The result expected when no limit applies. It is a quint64 because a row's values must have
    // exactly the type of their column.
    const quint64 none = RLIM_INFINITY;
    QTest::newRow("its own group")
        << "/a/b" << Limits{{"/a/b", "536870912"}, {"/a", "max"}} << quint64{512 * kMiB};
    // The group allows itself 1 GiB but its parent only 256 MiB, and the parent's limit binds its
    // children too.
    QTest::newRow("a group above is lower")
        << "/a/b" << Limits{{"/a/b", "1073741824"}, {"/a", "268435456"}} << quint64{256 * kMiB};
    QTest::newRow("max everywhere") << "/a/b" << Limits{{"/a/b", "max"}, {"/a", "max"}} << none;
    QTest::newRow("no memory controller") << "/a/b" << Limits{} << none;
    // The search goes upwards only: the 1 MiB limit of the child /a must not count for a process
    // in the root group.
    QTest::newRow("the root group") << "/" << Limits{{"/a", "1048576"}} << none;
  }

  void lowestLimitOfTheGroupAndThoseAbove() {
    QFETCH(QString, group);
    QFETCH(Limits, limits);
    QFETCH(quint64, expected);
    const QTemporaryDir dir;
    const auto [fs, self] = Fixture(dir, group.toStdString(), limits);
    QCOMPARE(quint64{CgroupMemoryLimit(fs, self)}, expected);
  }

  // v1's memory controller, alone or beside the unified hierarchy (hybrid),
  // and cgroup files and limits that cannot be read.
  void lowestLimitOfBothHierarchies_data() {
    QTest::addColumn<QString>("cgroup");
    QTest::addColumn<Files>("files");
    QTest::addColumn<quint64>("expected");
    const quint64 none = RLIM_INFINITY;
    // Other controllers come first with a shorter path, so the group has to be taken from the
    // memory line, not from the first one.
    const QString v1 = QStringLiteral(
        "11:pids:/user.slice\n"
        "7:cpu,cpuacct:/user.slice\n"
        "5:memory:/user.slice/app.scope\n"
        "1:name=systemd:/user.slice/app.scope\n");
    const Files v1Unlimited{{"/memory/memory.limit_in_bytes", kV1Unlimited},
                            {"/memory/user.slice/memory.limit_in_bytes", kV1Unlimited}};
    // Takes the map by value, so `v1Unlimited` stays as it is for the other rows. An existing path
    // is replaced, which lets nested calls override the entry of a group above.
    auto with = [](Files files, const std::string& path, const std::string& content) {
      files[path] = content;
      return files;
    };
    const std::string own = "/memory/user.slice/app.scope/memory.limit_in_bytes";
    const std::string above = "/memory/user.slice/memory.limit_in_bytes";
    QTest::newRow("v1: its own group of 1 GiB")
        << v1 << with(v1Unlimited, own, "1073741824\n") << quint64{1024 * kMiB};
    QTest::newRow("v1: a group above is lower")
        << v1 << with(with(v1Unlimited, own, "1073741824\n"), above, "268435456\n")
        << quint64{256 * kMiB};
    // The files hold a number, 2^63 - 4096, yet the expected result is RLIM_INFINITY and not that
    // number.
    QTest::newRow("v1: unlimited everywhere") << v1 << with(v1Unlimited, own, kV1Unlimited) << none;
    QTest::newRow("v1: memory among other controllers")
        << "4:cpu,memory,blkio:/a\n"
        << Files{{"/memory/a/memory.limit_in_bytes", "536870912\n"}} << quint64{512 * kMiB};
    // A substring search for "memory" would match here and wrongly give 512 MiB.
    QTest::newRow("v1: the controller's name within another's is not it")
        << "4:nomemory:/a\n"
        << Files{{"/memory/a/memory.limit_in_bytes", "536870912\n"}} << none;
    // The group's path does not exist in the file system, so the limit is found only by going up
    // to the root of the memory hierarchy.
    QTest::newRow("v1: a container's group mounted as the root")
        << "5:memory:/docker/0123abcd\n"
        << Files{{"/memory/memory.limit_in_bytes", "2147483648\n"}} << quint64{2048 * kMiB};
    // From the bottom: unlimited, 768 MiB, 384 MiB. Stopping at the first real limit would give
    // 768 MiB.
    QTest::newRow("v1: nested three deep, the top one lowest")
        << "5:memory:/a/b/c\n"
        << Files{{"/memory/a/memory.limit_in_bytes", "402653184\n"},
                 {"/memory/a/b/memory.limit_in_bytes", "805306368\n"},
                 {"/memory/a/b/c/memory.limit_in_bytes", kV1Unlimited}}
        << quint64{384 * kMiB};
    QTest::newRow("hybrid: v1 sets the limit, v2 has no memory controller")
        << "0::/user.slice/app.scope\n5:memory:/user.slice/app.scope\n"
        << with(v1Unlimited, own, "805306368\n") << quint64{768 * kMiB};
    QTest::newRow("hybrid: the lower of the two")
        << "5:memory:/a\n0::/a\n"
        << Files{{"/memory/a/memory.limit_in_bytes", "1073741824\n"},
                 {"/a/memory.max", "314572800\n"}}
        << quint64{300 * kMiB};
    // The unreadable limit is skipped without ending the search, which goes on to the 512 MiB
    // above.
    QTest::newRow("malformed: a limit that is not a number, one above that is")
        << "5:memory:/a/b\n"
        << Files{{"/memory/a/b/memory.limit_in_bytes", "lots\n"},
                 {"/memory/a/memory.limit_in_bytes", "536870912\n"}}
        << quint64{512 * kMiB};
    // Parsing only the leading digits would give a limit of 12 bytes.
    QTest::newRow("malformed: digits and then more")
        << "5:memory:/a\n"
        << Files{{"/memory/a/memory.limit_in_bytes", "12abc\n"}} << none;
    QTest::newRow("malformed: a negative limit")
        << "5:memory:/a\n"
        << Files{{"/memory/a/memory.limit_in_bytes", "-1\n"}} << none;
    // The file opens but holds no number, which must not be taken as a limit of zero.
    QTest::newRow("malformed: an empty limit file")
        << "5:memory:/a\n"
        << Files{{"/memory/a/memory.limit_in_bytes", ""}} << none;
    QTest::newRow("malformed: v2's memory.max not a number")
        << "0::/a\n"
        << Files{{"/a/memory.max", "lots\n"}} << none;
    // The root has a 1 GiB limit that a search upwards from "a/b" could reach; the expected result
    // shows that the line is dropped as a whole.
    QTest::newRow("malformed: a group path that is not absolute")
        << "0::a/b\n"
        << Files{{"/memory.max", "1073741824\n"}} << none;
    QTest::newRow("malformed: a line without a path")
        << "5:memory\n"
        << Files{{"/memory/memory.limit_in_bytes", "1073741824\n"}} << none;
    QTest::newRow("malformed: an empty cgroup file") << "" << v1Unlimited << none;
  }

  void lowestLimitOfBothHierarchies() {
    QFETCH(QString, cgroup);
    QFETCH(Files, files);
    QFETCH(quint64, expected);
    const QTemporaryDir dir;
    // Unlike Fixture, Layout adds no newline, so the rows spell out each file's content in full.
    const auto [fs, self] = Layout(dir, cgroup.toStdString(), files);
    QCOMPARE(quint64{CgroupMemoryLimit(fs, self)}, expected);
  }

  // Half of what the limit leaves after the memory in use and 192 MiB for
  // the rest of the program, under v2's limit and v1's: under a 1 GiB v1
  // limit the budget was once a quarter of the machine's memory.
  void budgetFitsTheGroupsLimit_data() {
    QTest::addColumn<QString>("cgroup");
    QTest::addColumn<Files>("limited");
    QTest::addColumn<Files>("unlimited");
    QTest::addColumn<quint64>("limit");
    QTest::newRow("v2: memory.max") << "1:name=systemd:/elsewhere\n0::/a\n"
                                    << Files{{"/a/memory.max", "536870912\n"}}
                                    << Files{{"/a/memory.max", "max\n"}} << quint64{512 * kMiB};
    QTest::newRow("v1: memory.limit_in_bytes")
        << "5:memory:/a\n"
        << Files{{"/memory/a/memory.limit_in_bytes", "1073741824\n"}}
        << Files{{"/memory/a/memory.limit_in_bytes", kV1Unlimited}} << quint64{1024 * kMiB};
  }

  void budgetFitsTheGroupsLimit() {
    QFETCH(QString, cgroup);
    QFETCH(Files, limited);
    QFETCH(Files, unlimited);
    QFETCH(quint64, limit);
    // Layout uses the same names in every folder, so sharing one would let the second layout
    // overwrite the first.
    const QTemporaryDir limitedDir;
    const QTemporaryDir unlimitedDir;
    const auto [fs, self] = Layout(limitedDir, cgroup.toStdString(), limited);
    const auto [freeFs, freeSelf] = Layout(unlimitedDir, cgroup.toStdString(), unlimited);
    const std::size_t budget = LogBudgetIn(fs, self);
    // The memory in use varies from run to run, so only an upper bound is checked: 160 MiB for the
    // 512 MiB limit, 416 MiB for 1 GiB. The subtraction is unsigned, so a row's limit must not be
    // below 192 MiB.
    QVERIFY(budget <= (limit - 192 * kMiB) / 2);
    QVERIFY(budget < LogBudgetIn(freeFs, freeSelf));
  }
};

QTEST_GUILESS_MAIN(LogBudgetTest)
#include "tst_log_budget.moc"

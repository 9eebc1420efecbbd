// SPDX-License-Identifier: MIT
// The log's default budget under a cgroup's memory.max, read from a folder
// laid out as the cgroup file system and a process's cgroup file.
#include <sys/resource.h>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <map>

#include "LogBudget.h"

namespace {

using Limits = std::map<std::string, std::string>;  // cgroup path -> memory.max

constexpr std::uint64_t kMiB = 1 << 20;

// Lays out `limits` under dir/fs and a cgroup file naming `group`; returns
// the two paths.
std::pair<std::string, std::string> Fixture(const QTemporaryDir& dir, const std::string& group,
                                            const Limits& limits) {
  const std::string fs = dir.filePath(QStringLiteral("fs")).toStdString();
  for (const auto& [path, max] : limits) {
    QDir().mkpath(QString::fromStdString(fs + path));
    std::ofstream(fs + path + "/memory.max") << max << '\n';
  }
  const std::string self = dir.filePath(QStringLiteral("cgroup")).toStdString();
  std::ofstream(self) << "1:name=systemd:/elsewhere\n0::" << group << '\n';
  return {fs, self};
}

}  // namespace

Q_DECLARE_METATYPE(Limits)

class LogBudgetTest : public QObject {
  Q_OBJECT

 private slots:
  void lowestLimitOfTheGroupAndThoseAbove_data() {
    QTest::addColumn<QString>("group");
    QTest::addColumn<Limits>("limits");
    QTest::addColumn<quint64>("expected");
    const quint64 none = RLIM_INFINITY;
    QTest::newRow("its own group")
        << "/a/b" << Limits{{"/a/b", "536870912"}, {"/a", "max"}} << quint64{512 * kMiB};
    QTest::newRow("a group above is lower")
        << "/a/b" << Limits{{"/a/b", "1073741824"}, {"/a", "268435456"}} << quint64{256 * kMiB};
    QTest::newRow("max everywhere") << "/a/b" << Limits{{"/a/b", "max"}, {"/a", "max"}} << none;
    QTest::newRow("no memory controller") << "/a/b" << Limits{} << none;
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

  // Half of what the limit leaves after the memory in use and 192 MiB for
  // the rest of the program.
  void budgetFitsTheGroupsLimit() {
    const QTemporaryDir dir;
    const auto [fs, self] = Fixture(dir, "/a", {{"/a", "536870912"}});
    const std::size_t limited = LogBudgetIn(fs, self);
    const auto [freeFs, freeSelf] = Fixture(dir, "/b", {{"/b", "max"}});
    QVERIFY(limited <= (512 - 192) * kMiB / 2);
    QVERIFY(limited < LogBudgetIn(freeFs, freeSelf));
  }
};

QTEST_GUILESS_MAIN(LogBudgetTest)
#include "tst_log_budget.moc"

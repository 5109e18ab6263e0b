// Stations feeding one site database: real ardenix programs against camsim
// and a private PostgreSQL server (127.0.87.x). Two stations whose site
// outlives a 20-second outage in the middle of the alarms; a station killed
// after the site stored a batch and before its outbox let go of it; a wrong
// password and an unreachable server, which leave local counting alone.
#include "E2e.h"
#include "SiteServer.h"
#include "TestPatience.h"

#include "store/SiteLink.h"

#include <QFile>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace e2e;

namespace {

const char* const kOutage = "场地数据库不可用";
const char* const kTip = "site database tip shown";

struct SiteCounts {
    int normal = -1;
    int abnormal = -1;
    int rows = -1;
};

// One station's totals at the site and its rows of a known result.
SiteCounts siteCounts(const QString& uri, const QString& station)
{
    SiteCounts counts;
    SiteLink link;
    if (!link.open(uri))
        return counts;
    link.query(QStringLiteral("SELECT coalesce(sum(normal), 0), coalesce(sum(abnormal), 0) FROM ardenix.daily WHERE "
                              "station = $1"),
        { station }, [&counts](const QVector<QString>& row) {
            counts.normal = row.value(0).toInt();
            counts.abnormal = row.value(1).toInt();
            return false;
        });
    link.query(QStringLiteral("SELECT count(*) FROM ardenix.measurements WHERE station = $1"), { station },
        [&counts](const QVector<QString>& row) {
            counts.rows = row.value(0).toInt();
            return false;
        });
    return counts;
}

qint64 outboxSize(const QString& dbPath)
{
    qint64 size = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("outbox"));
        db.setDatabaseName(dbPath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral("SELECT count(*) FROM siteoutbox")) && query.next())
            size = query.value(0).toLongLong();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("outbox"));
    return size;
}

// A station: its camera and its program, told to feed the site.
struct Station {
    Station(const QString& folder, const QString& name, const QString& address, int id, const QString& site)
        : name(name)
        , camsim(folder + "/camsim.log", address, id, { "--people-per-minute", "60", "--seed", QString::number(id) })
        , program(folder, address, id)
    {
        QSettings config(folder + "/Config.ini", QSettings::IniFormat);
        config.setValue("SITE/database", site);
        config.setValue("SITE/station", name);
    }
    bool start()
    {
        return camsim.start() && program.start()
            && program.waitForLog(QStringLiteral("获取预警成功"), 1, patient(60000));
    }
    // The camera first; the pictures booked last are written within seconds.
    void stopCamera()
    {
        camsim.stop();
        pause(patient(6000));
    }
    bool drained(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (outboxSize(program.dbPath()) == 0)
                return true;
            pause(500);
        }
        return false;
    }

    QString name;
    CamsimProcess camsim;
    ArdenixProcess program;
};

} // namespace

class TestSiteFeed : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup()
    {
        const QStringList reports = e2e::takeSanitizerReports();
        QVERIFY2(reports.isEmpty(), qPrintable(reports.join('\n')));
    }
    void twoStationsThroughAnOutage();
    void killedBeforeTheOutboxLetGo();
    void siteRefusedOrAbsent();

private:
    // The site's figures for the station equal its own file's and what its
    // camera delivered; the outage and tip lines appear as often as expected.
    void compare(Station& station, const QString& uri);

    std::unique_ptr<SiteServer> m_server;
    QTemporaryDir m_dir;
};

void TestSiteFeed::initTestCase()
{
    if (!SiteServer::available())
        QSKIP("no PostgreSQL server on this machine");
    m_server = std::make_unique<SiteServer>(QStringLiteral("127.0.87.1"), 5432);
    QVERIFY2(m_server->ok(), qPrintable(m_server->error()));
    // The stations find their password where libpq looks, not in Config.ini.
    QFile passwords(m_dir.filePath("pgpass"));
    QVERIFY(passwords.open(QIODevice::WriteOnly));
    passwords.write("127.0.87.1:5432:site:station:station\n");
    passwords.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    passwords.close();
    qputenv("PGPASSFILE", QFile::encodeName(passwords.fileName()));
}

void TestSiteFeed::compare(Station& station, const QString& uri)
{
    const StoredState local = readStore(station.program.dbPath());
    const QList<SentPerson> sent = delivered(station.camsim.sent());
    const SiteCounts site = siteCounts(uri, station.name);
    qInfo().noquote() << "E2E site" << station.name << "local" << local.countedNormal << local.countedAbnormal
                      << local.rows() << "site" << site.normal << site.abnormal << site.rows << "sent" << sent.size();
    QVERIFY(sent.size() > 0);
    QCOMPARE(site.normal, local.countedNormal);
    QCOMPARE(site.abnormal, local.countedAbnormal);
    QCOMPARE(site.rows, local.rows());
    QCOMPARE(local.counted(), int(sent.size()));
}

void TestSiteFeed::twoStationsThroughAnOutage()
{
    const QString uri = QStringLiteral("postgresql://station@127.0.87.1:5432/site");
    Station a(m_dir.filePath("a"), "lane-a", "127.0.87.2", 41, uri);
    Station b(m_dir.filePath("b"), "lane-b", "127.0.87.3", 42, uri);
    QVERIFY2(a.start(), qPrintable(a.program.log().right(3000)));
    QVERIFY2(b.start(), qPrintable(b.program.log().right(3000)));
    pause(10000);
    QVERIFY(m_server->stop());
    pause(20000);
    QVERIFY(m_server->restart());
    pause(5000);
    a.stopCamera();
    b.stopCamera();
    // The retries have backed off to 16 s at most by now.
    QVERIFY(a.drained(patient(60000)));
    QVERIFY(b.drained(patient(60000)));
    for (Station* station : { &a, &b }) {
        station->program.stop();
        compare(*station, m_server->uri());
        QCOMPARE(station->program.countLog(kOutage), 1);
        QCOMPARE(station->program.countLog(kTip), 1);
        QCOMPARE(station->program.countLog("site database reached again"), 1);
    }
}

void TestSiteFeed::killedBeforeTheOutboxLetGo()
{
    const QString uri = QStringLiteral("postgresql://station@127.0.87.1:5432/site");
    Station c(m_dir.filePath("c"), "lane-c", "127.0.87.4", 43, uri);
    QVERIFY2(c.start(), qPrintable(c.program.log().right(3000)));
    pause(4000);
    // The site holds the station's next send until another process has
    // taken the file's write lock: the site then stores the batch, and the
    // station cannot take it off its outbox before it is killed.
    SiteLink holder;
    QVERIFY(holder.open(m_server->uri()));
    QVERIFY(holder.exec(QStringLiteral("BEGIN")));
    QVERIFY(holder.exec(QStringLiteral("LOCK TABLE ardenix.measurements IN EXCLUSIVE MODE")));
    pause(4000);
    QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lock"));
    other.setDatabaseName(c.program.dbPath());
    QVERIFY(other.open());
    {
        QSqlQuery lock(other);
        QVERIFY(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
        QVERIFY(holder.exec(QStringLiteral("COMMIT")));
        QVERIFY(c.program.waitForLog(QStringLiteral("site outbox not usable"), 1, patient(20000)));
        c.program.kill9();
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
    }
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("lock"));

    const int resent = c.program.countLog(QStringLiteral("site database already had"));
    QVERIFY(c.program.start());
    QVERIFY(c.program.waitForLog(QStringLiteral("site database already had"), resent + 1, patient(30000)));
    pause(4000);
    c.stopCamera();
    QVERIFY(c.drained(patient(30000)));
    c.program.stop();
    // People measured while the program was down are not counted anywhere;
    // the site and the station agree on everyone else.
    const StoredState local = readStore(c.program.dbPath());
    const SiteCounts site = siteCounts(m_server->uri(), c.name);
    QCOMPARE(site.rows, local.rows());
    QCOMPARE(site.normal, local.countedNormal);
    QCOMPARE(site.abnormal, local.countedAbnormal);
    QCOMPARE(c.program.countLog(kOutage), 0);
}

void TestSiteFeed::siteRefusedOrAbsent()
{
    Station refused(m_dir.filePath("d"), "lane-d", "127.0.87.5", 44,
        QStringLiteral("postgresql://station:wrong@127.0.87.1:5432/site"));
    Station absent(m_dir.filePath("e"), "lane-e", "127.0.87.6", 45,
        QStringLiteral("postgresql://station@127.0.87.1:5499/site?connect_timeout=3"));
    QVERIFY2(refused.start(), qPrintable(refused.program.log().right(3000)));
    QVERIFY2(absent.start(), qPrintable(absent.program.log().right(3000)));
    pause(15000);
    refused.stopCamera();
    absent.stopCamera();
    for (Station* station : { &refused, &absent }) {
        station->program.stop();
        QVERIFY(station->program.log().contains(station == &refused ? "password authentication failed" : "refused"));
        QCOMPARE(station->program.countLog(kOutage), 1);
        QCOMPARE(station->program.countLog(kTip), 1);
        const StoredState local = readStore(station->program.dbPath());
        const QString problems
            = compareDelivered(station->camsim.sent(), local, alarmPictures(station->program.shotDir()));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QCOMPARE(outboxSize(station->program.dbPath()), qint64(local.rows()));
    }
    QVERIFY(siteCounts(m_server->uri(), "lane-d").rows <= 0);
}

QTEST_GUILESS_MAIN(TestSiteFeed)
#include "TestSiteFeed.moc"

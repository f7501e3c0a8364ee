// The Windows resource script as the MinGW resource compiler compiled it, read back from its .res
// file: the raw data 666 is the built-in package, and the icon, version and manifest are there.
#include "tests/support/read_file.h"

#include <QImage>
#include <QVector>
#include <QXmlStreamReader>
#include <QtEndian>
#include <QtTest>

namespace {

// A resource's type or name: a number, or a text when the script names it.
struct Key
{
    // Stays 0 when the key is a text, just as text stays empty for a number, so comparing both
    // fields tells the two forms apart.
    quint16 id = 0;
    QString text;
    bool operator==(Key const &other) const { return id == other.id && text == other.text; }
};

struct Resource
{
    Key type;
    Key name;
    QByteArray data;
};

QString describe(Key const &key)
{
    // Texts are put in quotes, so a resource named "1" is not mistaken for number 1.
    return key.text.isEmpty() ? QString::number(key.id) : '"' + key.text + '"';
}

// The .res layout: each entry is a header (data size, header size, type, name, then data version,
// memory flags, language, version and characteristics) and its data, both padded to 4 bytes; types
// and names are 0xFFFF and a number, or a NUL-ended UTF-16 text.
class ResFile
{
public:
    explicit ResFile(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    // Walks the entries from the start of the file and appends each to the list. It stops with
    // false and a message at the first entry whose sizes do not add up; entries read before that
    // stay in the list.
    bool read(QVector<Resource> &resources, QString &error)
    {
        int offset = 0;
        while (offset < m_bytes.size()) {
            quint32 dataSize = 0;
            quint32 headerSize = 0;
            // The header is checked against the remaining bytes first, so the unsigned subtraction
            // after it cannot wrap around. With 100 bytes left and a header of 32, the data may
            // take up to 68.
            if (!word32(offset, dataSize) || !word32(offset + 4, headerSize) || headerSize < 16
                || headerSize > quint32(m_bytes.size() - offset) || dataSize > quint32(m_bytes.size() - offset) - headerSize)
                return fail(error, offset, "entry does not fit in the file");
            int const headerEnd = offset + int(headerSize);
            int at = offset + 8;
            Resource resource;
            if (!key(at, headerEnd, resource.type) || !key(at, headerEnd, resource.name))
                return fail(error, offset, "type or name does not fit in the header");
            // Rounds up to the next multiple of 4, where the fixed fields start. Entries
            // themselves start at such multiples, so rounding the file offset is the same as
            // rounding within the header.
            at = (at + 3) & ~3;
            // The fixed fields take 16 bytes and must end exactly with the header. Two numeric
            // keys take 8 bytes after the two sizes, so their header is 8 + 8 + 16 = 32 bytes.
            if (at + 16 != headerEnd)
                return fail(error, offset, "header size does not match its fields");
            resource.data = m_bytes.mid(headerEnd, int(dataSize));
            // The file opens with an empty entry.
            if (!(offset == 0 && dataSize == 0))
                resources << resource;
            // Skips the padding after the data: with a header end at 32 and 5 bytes of data, 37
            // becomes 40. If the last entry has no padding the offset lands past the end, which
            // ends the loop just the same.
            offset = (headerEnd + int(dataSize) + 3) & ~3;
        }
        return true;
    }

private:
    bool fail(QString &error, int offset, char const *what)
    {
        error = QString("at %1: %2").arg(offset).arg(what);
        return false;
    }
    bool word16(int at, quint16 &value) const
    {
        if (at < 0 || at + 2 > m_bytes.size())
            return false;
        value = qFromLittleEndian<quint16>(m_bytes.constData() + at);
        return true;
    }
    bool word32(int at, quint32 &value) const
    {
        if (at < 0 || at + 4 > m_bytes.size())
            return false;
        value = qFromLittleEndian<quint32>(m_bytes.constData() + at);
        return true;
    }
    // Reads one type or name and moves the position past it, so a second call reads the next key.
    // The end bounds it to the entry's header, while word16 guards the end of the file.
    bool key(int &at, int end, Key &out) const
    {
        quint16 first = 0;
        if (at + 2 > end || !word16(at, first))
            return false;
        if (first == 0xFFFF) {
            // The marker and the number take 2 bytes each. The position moves first and is checked
            // against the end, then the number is read from the 2 bytes just passed.
            at += 4;
            return at <= end && word16(at - 2, out.id);
        }
        // Collects UTF-16 units until the NUL. A text that reaches the end of the header without
        // one is an error.
        for (quint16 unit = first; unit != 0;) {
            out.text += QChar(unit);
            at += 2;
            if (at + 2 > end || !word16(at, unit))
                return false;
        }
        at += 2;
        return true;
    }

    QByteArray m_bytes;
};

// The numbers Windows predefines for these resource types; the .res file stores them as numeric
// keys.
quint16 const iconType = 3;
quint16 const rawDataType = 10;
quint16 const groupIconType = 14;
quint16 const versionType = 16;
quint16 const manifestType = 24;

} // namespace

// Reads the compiled .res file once and then checks its resources one kind at a time. initTestCase
// fills m_resources through ResFile, and if it fails Qt Test runs none of the tests. Each test
// looks up its resource by type and name and checks the pointer before reading the bytes, since a
// resource that is not there gives null.
class TestWindowsResourceScript : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void holdsExactlyTheScriptsResources();
    void rawData666IsTheBuiltinPackage();
    void iconGroupNamesA256PixelIcon();
    void versionIs3620();
    void manifestRunsAsInvokerOnVistaToWindows10WithCommonControls6();

private:
    Resource const *find(quint16 type, Key const &name) const;

    // Not changed after initTestCase, so the pointers that find returns into it stay valid during
    // the tests.
    QVector<Resource> m_resources;
};

void TestWindowsResourceScript::initTestCase()
{
    QString const path = qEnvironmentVariable("TUU_WINDOWS_RESOURCE_SCRIPT_OUTPUT");
    QByteArray const bytes = read_file(path);
    QVERIFY2(!bytes.isEmpty(), qPrintable(path));
    QString error;
    // The parser object is a temporary, but each resource holds its own copy of its data and does
    // not depend on it.
    QVERIFY2(ResFile(bytes).read(m_resources, error), qPrintable(error));
}

Resource const *TestWindowsResourceScript::find(quint16 type, Key const &name) const
{
    for (Resource const &resource : m_resources) {
        if (resource.type == Key{type, {}} && resource.name == name)
            return &resource;
    }
    return nullptr;
}

void TestWindowsResourceScript::holdsExactlyTheScriptsResources()
{
    QStringList found;
    for (Resource const &resource : qAsConst(m_resources))
        found << describe(resource.type) + " " + describe(resource.name);
    found.sort();
    // The order is that of texts, not of numbers, which is why "3 1" comes last. Comparing the
    // whole list also catches a resource that is present twice or was not expected.
    QCOMPARE(found, (QStringList{"10 666", "14 \"IDI_ICON1\"", "16 1", "24 1", "3 1"}));
}

void TestWindowsResourceScript::rawData666IsTheBuiltinPackage()
{
    Resource const *const package = find(rawDataType, Key{666, {}});
    QVERIFY(package);
    QByteArray const expected = read_file(qEnvironmentVariable("TUU_BUILTIN_FIRMWARE_PACKAGE"));
    // Makes sure that the expected side is really a package, so that two empty byte arrays cannot
    // count as equal.
    QVERIFY(expected.startsWith("TVBF"));
    QCOMPARE(package->data, expected);
}

void TestWindowsResourceScript::iconGroupNamesA256PixelIcon()
{
    Resource const *const group = find(groupIconType, Key{0, "IDI_ICON1"});
    QVERIFY(group);
    // The group: reserved, type 1 (icon), count; then per icon 14 bytes ending in its icon number.
    QCOMPARE(group->data.size(), 6 + 14);
    QCOMPARE(qFromLittleEndian<quint16>(group->data.constData() + 2), quint16(1));
    QCOMPARE(qFromLittleEndian<quint16>(group->data.constData() + 4), quint16(1));
    // The icon's number is in the last 2 of its 14 bytes, at 6 + 12 = 18. It links the group to
    // the icon resource looked up next.
    quint16 const number = qFromLittleEndian<quint16>(group->data.constData() + 6 + 12);

    Resource const *const icon = find(iconType, Key{number, {}});
    QVERIFY(icon);
    // The group also records the icon's length, at 6 + 8 = 14, and it must agree with the data
    // actually stored.
    QCOMPARE(qFromLittleEndian<quint32>(group->data.constData() + 6 + 8), quint32(icon->data.size()));
    QImage const image = QImage::fromData(icon->data, "PNG");
    QCOMPARE(image.size(), QSize(256, 256));
    // An opaque centre and a transparent corner show that the alpha channel came through.
    QCOMPARE(image.pixelColor(128, 128).alpha(), 255);
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
}

void TestWindowsResourceScript::versionIs3620()
{
    Resource const *const version = find(versionType, Key{1, {}});
    QVERIFY(version);
    // The fixed part follows its signature: structure version, then file and product versions.
    QByteArray const signature("\xbd\x04\xef\xfe", 4);
    int const fixed = version->data.indexOf(signature);
    QVERIFY(fixed > 0);
    char const *const at = version->data.constData() + fixed;
    // Each version is two 32-bit words with two parts in each: 0x00030006 is 3 and 6, 0x00020000
    // is 2 and 0, together 3.6.2.0. The file version is at 8 and 12, the product version at 16 and
    // 20.
    QCOMPARE(qFromLittleEndian<quint32>(at + 8), quint32(0x00030006));
    QCOMPARE(qFromLittleEndian<quint32>(at + 12), quint32(0x00020000));
    QCOMPARE(qFromLittleEndian<quint32>(at + 16), quint32(0x00030006));
    QCOMPARE(qFromLittleEndian<quint32>(at + 20), quint32(0x00020000));

    // Gives the text's UTF-16 bytes without the closing NUL, in the byte order of the machine
    // running the test; the resource has the low byte first.
    auto utf16 = [](QString const &text) {
        return QByteArray(reinterpret_cast<char const *>(text.utf16()), text.size() * 2);
    };
    for (QString const &key : QStringList{"FileVersion", "ProductVersion"}) {
        int const found = version->data.indexOf(utf16(key));
        QVERIFY2(found > 0, qPrintable(key));
        // The value follows the NUL-ended key, padded to 4 bytes.
        int const value = (found + utf16(key).size() + 2 + 3) & ~3;
        // Seven characters make 14 bytes, and the NUL brings them to 16. Including it rules out a
        // longer version that merely starts the same way.
        QCOMPARE(version->data.mid(value, 16), utf16("3.6.2.0") + QByteArray(2, '\0'));
    }
}

void TestWindowsResourceScript::manifestRunsAsInvokerOnVistaToWindows10WithCommonControls6()
{
    Resource const *const manifest = find(manifestType, Key{1, {}});
    QVERIFY(manifest);

    QString level;
    QStringList systems;
    QStringList dependencies;
    QXmlStreamReader xml(manifest->data);
    bool inDependency = false;
    while (!xml.atEnd()) {
        xml.readNext();
        // An assemblyIdentity met before the first dependentAssembly names the program itself and
        // must not be listed as a dependency.
        if (xml.isStartElement() && xml.name() == QLatin1String("dependentAssembly"))
            inDependency = true;
        if (!xml.isStartElement())
            continue;
        QXmlStreamAttributes const attributes = xml.attributes();
        if (xml.name() == QLatin1String("requestedExecutionLevel"))
            level = attributes.value("level").toString();
        else if (xml.name() == QLatin1String("supportedOS"))
            systems << attributes.value("Id").toString();
        else if (inDependency && xml.name() == QLatin1String("assemblyIdentity"))
            dependencies << attributes.value("name").toString() + " " + attributes.value("version").toString();
    }
    // The loop also ends when the XML is malformed, so the error is checked before the collected
    // values are trusted.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(level, QString("asInvoker"));
    // The identifiers are collected in document order, so a changed order fails just as a missing
    // or added one does.
    QCOMPARE(systems, (QStringList{"{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                                   "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                                   "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}));
    QCOMPARE(dependencies, QStringList{"Microsoft.Windows.Common-Controls 6.0.0.0"});
}

QTEST_GUILESS_MAIN(TestWindowsResourceScript)
#include "tst_windows_resource_script.moc"

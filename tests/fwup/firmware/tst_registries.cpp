// Built with its own copies of the registry and support-list sources, so that no detector family
// registered by the libraries is present.
#include "fwup/device/device_registries.h"
#include "fwup/firmware/detector_support.h"
#include "fwup/firmware/detector_upgrade_readiness_checker.h"
#include "fwup/firmware/firmware_registries.h"

#include <QtTest>

#include <memory>
#include <stdexcept>

namespace {

class NamedChecker : public fwup::DetectorUpgradeReadinessChecker
{
public:
    explicit NamedChecker(int id, QStringList *calls) : m_id(id), m_calls(calls) {}
    ReadinessStatus checkReadiness(QString const &) override { return READY; }
    bool appliesTo(fwup::DetectorType) override
    {
        *m_calls << QString::number(m_id);
        return m_id == 2;
    }

private:
    int m_id;
    QStringList *m_calls;
};

} // namespace

class TestRegistries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everythingStartsEmpty();
    void noSupportFunctionMeansNothingIsCalled();
    void registriesAreConsultedInRegistrationOrder();
    void supportFunctionsRunInRegistrationOrder();
    void emptyVisitorThrows();
    void exceptionOfSupportFunctionPropagates();

private:
    // The process as it started, before any test function registered something: the support list
    // cannot be emptied again, so each function works beside what the others left in it.
    QVector<int> m_registrySizesAtStart;
    int m_supportVisitsAtStart = -1;
    bool m_emptyVisitorCalledAtStart = true;
};

void TestRegistries::initTestCase()
{
    m_registrySizesAtStart = {fwup::tessal_connection_mechanism_factory_registry().size(),
                              fwup::tessal_password_generator_registry().size(),
                              fwup::global_detector_locator_registry().size(),
                              fwup::global_detector_identifier_registry().size(),
                              fwup::global_remote_firmware_locator_registry().size(),
                              fwup::global_detector_updater_registry().size(),
                              fwup::global_detector_version_checker_registry().size(),
                              fwup::global_firmware_version_checker_registry().size(),
                              fwup::global_firmware_file_parser_registry().size(),
                              fwup::global_firmware_image_extractor_registry().size(),
                              fwup::global_detector_upgrade_status_checker_registry().size()};
    int visits = 0;
    fwup::for_each_supported_detector([&visits](fwup::DetectorSupportFunction const &) { ++visits; });
    m_supportVisitsAtStart = visits;
    try {
        fwup::for_each_supported_detector({});
        m_emptyVisitorCalledAtStart = false;
    } catch (std::bad_function_call const &) {
    }
}

void TestRegistries::everythingStartsEmpty()
{
    QCOMPARE(m_registrySizesAtStart, QVector<int>(11, 0));
}

void TestRegistries::noSupportFunctionMeansNothingIsCalled()
{
    QCOMPARE(m_supportVisitsAtStart, 0);
    // With nothing registered even an empty visitor is never called.
    QVERIFY(!m_emptyVisitorCalledAtStart);
}

void TestRegistries::registriesAreConsultedInRegistrationOrder()
{
    QStringList calls;
    auto &registry = fwup::global_detector_upgrade_status_checker_registry();
    registry.append(QSharedPointer<NamedChecker>::create(1, &calls));
    registry.append(QSharedPointer<NamedChecker>::create(2, &calls));
    registry.append(QSharedPointer<NamedChecker>::create(3, &calls));

    // The same process-wide vector each time; consumers walk a copy and stop at the first that applies.
    QCOMPARE(fwup::global_detector_upgrade_status_checker_registry().size(), 3);
    auto const copy = fwup::global_detector_upgrade_status_checker_registry();
    for (auto const &checker : copy) {
        if (checker->appliesTo(fwup::ORVANEL600))
            break;
    }
    QCOMPARE(calls, (QStringList{"1", "2"}));
    registry.clear();
}

void TestRegistries::supportFunctionsRunInRegistrationOrder()
{
    // The support list outlives this test, so its functions share ownership of what they record into.
    auto const calls = std::make_shared<QStringList>();
    fwup::add_detector_support([calls](fwup::ApplicationConfiguration const &configuration) {
        *calls << "first " + configuration.dataDirectory.path() + " " + configuration.updateServerUrl.toString()
                      + (configuration.usePrimaryKeySet ? " primary" : " secondary");
    });
    fwup::add_detector_support([calls](fwup::ApplicationConfiguration const &configuration) {
        *calls << "second " + configuration.dataDirectory.path();
    });

    fwup::ApplicationConfiguration const configuration{QDir("/data/dir"), QUrl("https://updates.example/"), false};
    // Past the empty one that another test may have left.
    fwup::for_each_supported_detector([&configuration](fwup::DetectorSupportFunction const &support) {
        if (support)
            support(configuration);
    });

    QCOMPARE(*calls, (QStringList{"first /data/dir https://updates.example/ secondary", "second /data/dir"}));
}

void TestRegistries::emptyVisitorThrows()
{
    fwup::add_detector_support([](fwup::ApplicationConfiguration const &) {});
    QVERIFY_EXCEPTION_THROWN(fwup::for_each_supported_detector({}), std::bad_function_call);
}

void TestRegistries::exceptionOfSupportFunctionPropagates()
{
    // It throws only during this test: the list outlives it, and other tests walk the list too.
    struct Disarm
    {
        std::shared_ptr<bool> armed = std::make_shared<bool>(true);
        ~Disarm() { *armed = false; }
    } const disarm;
    fwup::add_detector_support([armed = disarm.armed](fwup::ApplicationConfiguration const &) {
        if (*armed)
            throw std::runtime_error("support");
    });
    fwup::add_detector_support({});
    fwup::ApplicationConfiguration const configuration;
    QVERIFY_EXCEPTION_THROWN(fwup::for_each_supported_detector(
                                 [&configuration](fwup::DetectorSupportFunction const &support) { support(configuration); }),
                             std::runtime_error);
}

QTEST_APPLESS_MAIN(TestRegistries)
#include "tst_registries.moc"

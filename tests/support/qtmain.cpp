// GoogleTest main for the Qt tests: one QApplication for the whole run, made
// in a test environment so that listing the tests needs no display.  Without a
// QT_QPA_PLATFORM of the caller's own the offscreen platform is used.
#include <QApplication>
#include <memory>

#include <gtest/gtest.h>

namespace {

class cQtEnvironment : public ::testing::Environment {
public:
    cQtEnvironment(int argc, char **argv) : mArgc(argc), mArgv(argv) {}

    void SetUp() override
    {
        if (!QApplication::instance())
            mApp = std::make_unique<QApplication>(mArgc, mArgv);
    }
    void TearDown() override { mApp.reset(); }

private:
    int mArgc; // QApplication keeps a reference to it: it must outlive the app
    char **mArgv;
    std::unique_ptr<QApplication> mApp;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new cQtEnvironment(argc, argv));
    return RUN_ALL_TESTS();
}

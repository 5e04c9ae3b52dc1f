#pragma once
// The set-up the window tests share, as a base of their test class: the register of a
// RegisterFixture on a server of its own (or the one given, see test_server.h), with what the
// test adds to it in AddRegisterData(); before each test function the main window of a fresh
// workstation, signed in as the register's MO user, its list loaded (TestWindow::Open), with
// short animations; after each, the window closed, and a dialog that nobody answered fails the
// test; at the end the rows of the run deleted again.
//
// The header goes into the test's SOURCES (its slots need moc), and the test class declares
// only its own test functions:
//   class TestPages : public WindowTest { Q_OBJECT  void AddRegisterData() override; ... };

#include "register_fixture.h"
#include "ui/animation.h"
#include "window_fixture.h"

#include <QObject>
#include <QtTest>

namespace ketrilon {

class WindowTest : public QObject
{
    Q_OBJECT
protected:
    // The register's rows a test needs besides the fixture's own, added once before the first
    // window opens; a failed check in it fails the test case.
    virtual void AddRegisterData() {}

    RegisterFixture reg_;
    TestWindow win_;
    TfrmMain*& window_ = win_.window;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(reg_.Start(&error), qPrintable(error));
        AddRegisterData();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(win_.Prepare(reg_));
    }
    void init()
    {
        AnimationDuration = 10;
        QVERIFY(win_.Open());
    }
    void cleanup()
    {
        const QString unexpected = win_.Finish();
        QVERIFY2(unexpected.isEmpty(), qPrintable("unexpected dialog " + unexpected));
    }
    void cleanupTestCase()
    {
        QString error;
        QVERIFY2(reg_.Finish(&error), qPrintable(error));
    }
};

} // namespace ketrilon

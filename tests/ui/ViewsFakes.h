/*
 * Replaces displays, output windows, canvas pictures and borrowed views with objects that a test
 * sets up and inspects. FakeWindowFactory makes a SurfaceLog for each window and shares it with
 * the FakeSurface it returns: the window reads its state from the log and records requests in it,
 * while the test works on the same log from the other side. The factory's start flags are copied
 * into the log when a window opens, so set them before that; later changes go through the log
 * itself.
 */
#pragma once

#include "ui/views/DisplayList.h"
#include "ui/views/OutputOverlayViews.h"
#include "ui/views/OutputPictureSource.h"
#include "ui/views/OutputSurface.h"
#include "ui/views/QtDisplayList.h"
#include "ui/UiTestSupport.h"

#include <QGuiApplication>
#include <QWidget>
#include <map>
#include <vector>

namespace kalmo::test {

// Displays the test plugs in and out.
class FakeDisplayList : public DisplayList {
public:
    std::vector<DisplayInfo> displays() const override { return list; }
    void set(std::vector<DisplayInfo> next) {
        // The list is replaced before the signal goes out, so a slot that calls displays() already
        // gets the new one.
        list = std::move(next);
        emit displaysChanged();
    }
    std::vector<DisplayInfo> list;
};

// What happened to one fake output window; outlives the window.
struct SurfaceLog {
    qint64 output = 0;
    QString display;
    bool onTarget = true;
    // Whether a full-screen request takes effect.
    bool fullScreenWorks = true;
    bool fullScreen = false;
    int fullScreenRequests = 0;
    bool closed = false;
};

class FakeSurface : public OutputSurface {
public:
    explicit FakeSurface(std::shared_ptr<SurfaceLog> log) : log_(std::move(log)) {}
    bool isOnTargetDisplay() const override { return log_->onTarget; }
    bool isFullScreen() const override { return log_->fullScreen; }
    void enterFullScreen() override {
        ++log_->fullScreenRequests;
        // With fullScreenWorks off, the request is still counted but isFullScreen() keeps its old
        // value.
        if (log_->fullScreenWorks) log_->fullScreen = true;
    }
    void closeSurface() override { log_->closed = true; }

private:
    std::shared_ptr<SurfaceLog> log_;
};

class FakeWindowFactory : public OutputWindowFactory {
public:
    std::unique_ptr<OutputSurface> openOutputWindow(qint64 output, const DisplayInfo& display) override {
        auto log = std::make_shared<SurfaceLog>();
        log->output = output;
        log->display = display.name;
        log->onTarget = startOnTarget;
        log->fullScreenWorks = fullScreenWorks;
        // This second reference keeps the log readable after the window is destroyed.
        opened.push_back(log);
        return std::make_unique<FakeSurface>(log);
    }
    std::vector<std::shared_ptr<SurfaceLog>> opened;
    bool startOnTarget = true;
    bool fullScreenWorks = true;
};

// Each output's canvas picture, set by the test.
class FakePictureSource : public OutputPictureSource {
public:
    std::shared_ptr<const FrameProvider> outputPicture(qint64 output) override {
        ++requests;
        auto it = pictures.find(output);
        // An output without an entry gives null and still counts as a request.
        return it == pictures.end() ? nullptr : it->second;
    }
    std::map<qint64, std::shared_ptr<FakeFrameProvider>> pictures;
    int requests = 0;
};

// Plain coloured widgets standing for the borrowed views.
class FakeOverlayViews : public OutputOverlayViews {
public:
    QWidget* makeSyncTestPattern(QWidget* parent) override { return made("syncTest", parent); }
    QWidget* makeCountdownReadout(QWidget* parent) override { return made("countdown", parent); }
    QWidget* makeMultiviewer(qint64 output, QWidget* parent) override {
        return made(QStringLiteral("multiviewer %1").arg(output), parent);
    }

private:
    QWidget* made(const QString& name, QWidget* parent) {
        auto* w = new QWidget(parent);
        // Tests can find the view by this name, for example "multiviewer 2" for output 2.
        w->setObjectName(name);
        return w;
    }
};

} // namespace kalmo::test

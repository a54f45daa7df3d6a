#pragma once

#include "core/Frame.h"
#include "ui/views/FramePlacement.h"

#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <memory>

class QOpenGLShaderProgram;

namespace kalmo {

// The OpenGL face of a FrameView: keeps the newest BGRA frame as one texture and draws
// it at its placement, scaled by the GPU. A frame is uploaded once, at the first paint
// after it arrived.
class FrameGLSurface : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    explicit FrameGLSurface(QWidget* parent = nullptr);
    ~FrameGLSurface() override;

    // A BGRA frame (null shows black) and where it lands, in widget coordinates.
    void present(FramePtr bgra, const FramePlacement& placement);

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    void upload();
    void releaseGL();

    FramePtr frame_;
    bool needsUpload_ = false;
    FramePlacement placement_;
    std::unique_ptr<QOpenGLShaderProgram> program_;
    unsigned texture_ = 0;
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    QMetaObject::Connection contextDestroyed_;
};

} // namespace kalmo

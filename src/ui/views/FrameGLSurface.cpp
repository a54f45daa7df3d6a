/*
 * Draws the held frame as one textured rectangle. present() only stores the frame and its
 * placement and asks for a repaint; the OpenGL work waits for paintGL(), where Qt has made the
 * context current. initializeGL() builds the shader program and an empty texture, which upload()
 * fills from paintGL() while needsUpload_ is set. releaseGL() needs the context current too, so
 * both the destructor and the handler of a dying context call makeCurrent() first.
 */
#include "ui/views/FrameGLSurface.h"

#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <vector>

namespace kalmo {

namespace {
// Frames are BGRA in memory; they go up as RGBA bytes and the shader swaps red and
// blue back, which every OpenGL and OpenGL ES version can do.
const char* vertexSource = R"(
attribute vec2 position;
attribute vec2 texCoord;
varying vec2 uv;
void main() {
    uv = texCoord;
    gl_Position = vec4(position, 0.0, 1.0);
}
)";
const char* fragmentSource = R"(
#ifdef GL_ES
precision mediump float;
#endif
uniform sampler2D frame;
varying vec2 uv;
void main() {
    gl_FragColor = texture2D(frame, uv).bgra;
}
)";
} // namespace

FrameGLSurface::FrameGLSurface(QWidget* parent) : QOpenGLWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

FrameGLSurface::~FrameGLSurface() {
    // The base class destroys the context after this body has run; its
    // aboutToBeDestroyed must not reach a handler of this half-destroyed surface.
    disconnect(contextDestroyed_);
    // context() is null while OpenGL was never initialised, and then there is nothing to delete.
    if (context()) {
        makeCurrent();
        releaseGL();
        doneCurrent();
    }
}

void FrameGLSurface::present(FramePtr bgra, const FramePlacement& placement) {
    // Compared before the move below. The same pointer with a new placement redraws from the
    // texture as it is, and an upload still due stays due; a null frame cancels it.
    if (bgra != frame_) needsUpload_ = static_cast<bool>(bgra);
    frame_ = std::move(bgra);
    placement_ = placement;
    update();
}

void FrameGLSurface::initializeGL() {
    initializeOpenGLFunctions();
    program_ = std::make_unique<QOpenGLShaderProgram>();
    program_->addShaderFromSourceCode(QOpenGLShader::Vertex, vertexSource);
    program_->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentSource);
    // Locations take effect at linking, so they are bound before it; paintGL() relies on 0 and 1.
    program_->bindAttributeLocation("position", 0);
    program_->bindAttributeLocation("texCoord", 1);
    // Without a program paintGL() stops after its black clear.
    if (!program_->link()) program_.reset();
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    // No mipmaps are made, so the minifying filter must not be one that needs them. Clamping keeps
    // the linear filter from mixing in the opposite edge.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The new texture is empty, so a frame already held has to go up again.
    needsUpload_ = static_cast<bool>(frame_);
    // A surface moved to another window gets a new context and is initialised again.
    disconnect(contextDestroyed_);
    contextDestroyed_ = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        makeCurrent();
        releaseGL();
        doneCurrent();
    });
}

void FrameGLSurface::releaseGL() {
    if (texture_) glDeleteTextures(1, &texture_);
    texture_ = 0;
    // A zero size makes the next upload() allocate storage, which a new texture lacks.
    textureWidth_ = textureHeight_ = 0;
    program_.reset();
}

void FrameGLSurface::upload() {
    needsUpload_ = false;
    const Frame& f = *frame_;
    glBindTexture(GL_TEXTURE_2D, texture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // OpenGL ES 2 has no row length setting, so there padded rows are copied close together first.
    const bool rowLength = !context()->isOpenGLES() || context()->format().majorVersion() >= 3;
    std::vector<uint8_t> packed;
    const uint8_t* pixels = f.data();
    if (f.stride() != f.width() * 4) {
        if (rowLength) {
            // Counted in pixels, not bytes: a frame 100 wide with a stride of 448 gives 112.
            glPixelStorei(0x0CF2 /* GL_UNPACK_ROW_LENGTH */, f.stride() / 4);
        } else {
            packed.resize(static_cast<std::size_t>(f.width()) * 4 * static_cast<std::size_t>(f.height()));
            for (int y = 0; y < f.height(); ++y)
                std::copy_n(f.data() + static_cast<std::ptrdiff_t>(y) * f.stride(), f.width() * 4,
                            packed.data() + static_cast<std::ptrdiff_t>(y) * f.width() * 4);
            pixels = packed.data();
        }
    }
    // Storage is allocated only when the size changes; a frame of the same size overwrites it.
    if (f.width() != textureWidth_ || f.height() != textureHeight_) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, f.width(), f.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        textureWidth_ = f.width();
        textureHeight_ = f.height();
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, f.width(), f.height(), GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }
    // The setting stays with the context and would skew a later frame without padding, which does
    // not set it.
    if (rowLength) glPixelStorei(0x0CF2, 0);
}

void FrameGLSurface::paintGL() {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!frame_ || !program_ || placement_.clip.isEmpty()) return;
    if (needsUpload_) upload();
    const double dpr = devicePixelRatioF();
    const double W = width(), H = height();
    const QRectF& c = placement_.clip;
    // Scissor rectangles count from the bottom-left corner, in device pixels.
    glEnable(GL_SCISSOR_TEST);
    // With H 100, a ratio of 2 and a clip from y 10 to 40, the scissor starts at (100 - 40) * 2 =
    // 120 and is 60 high.
    glScissor(int(c.x() * dpr), int((H - c.bottom()) * dpr), int(std::ceil(c.width() * dpr)),
              int(std::ceil(c.height() * dpr)));
    const QRectF& p = placement_.picture;
    // x from 0 to W becomes -1 to 1. y is turned over because clip space points up: 0 becomes 1
    // and H becomes -1.
    auto nx = [&](double x) { return float(x / W * 2.0 - 1.0); };
    auto ny = [&](double y) { return float(1.0 - y / H * 2.0); };
    const float positions[] = {nx(p.left()), ny(p.top()),    nx(p.right()), ny(p.top()),
                               nx(p.left()), ny(p.bottom()), nx(p.right()), ny(p.bottom())};
    // The first row in memory lies at texture coordinate 0, so it goes with the picture's top
    // edge.
    const float coords[] = {0, 0, 1, 0, 0, 1, 1, 1};
    program_->bind();
    program_->setUniformValue("frame", 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture_);
    program_->enableAttributeArray(0);
    program_->enableAttributeArray(1);
    // Both arrays are read from client memory while drawing, so they must live until
    // glDrawArrays() returns.
    program_->setAttributeArray(0, GL_FLOAT, positions, 2);
    program_->setAttributeArray(1, GL_FLOAT, coords, 2);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    program_->disableAttributeArray(0);
    program_->disableAttributeArray(1);
    program_->release();
    glDisable(GL_SCISSOR_TEST);
}

} // namespace kalmo

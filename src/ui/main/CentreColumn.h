#pragma once

#include <QRect>
#include <QWidget>

namespace kalmo {

class ConsoleButton;
class RecordControl;
class StreamControl;

// Where the parts of the monitor row's centre column go.
struct CentreColumnGeometry {
    QRect record;
    QRect stream;
    QRect cut;
    QRect fade;
    QRect meters;
    bool operator==(const CentreColumnGeometry&) const = default;
};

// What the parts of the column ask for: each control's button, and the least and the
// full room for what stands under it.
struct CentreColumnHeights {
    int recordButton = 0;
    int recordLeast = 0;
    int recordFull = 0;
    int streamButton = 0;
    int streamLeast = 0;
    int streamFull = 0;
    int cut = 0;
    int fade = 0;
};

// The centre column of the monitor row: the record and stream controls, Cut, Fade and
// the meter block, top to bottom, 10 apart. Cut, Fade and the meters stand where the
// column's size alone puts them, never where the controls' lines would push them: each
// control is given a fixed room under its button, whatever it shows (running, failed,
// losing frames, a long notice), and cuts its lines to fit it. The rooms are full where
// the meters keep their 180 beside them, shrink towards their least (the running time
// with a line of losses and one of failure) in a shorter column, and the meters take the
// rest. In a column too short even for that (the smallest window), the gaps close and
// the meters give way first, then the rooms: Cut and Fade always stay whole.
class CentreColumn : public QWidget {
    Q_OBJECT
public:
    static constexpr int spacing = 10;
    // The least gap a column too short for everything closes its gaps to.
    static constexpr int minSpacing = 4;
    static constexpr int minMeterHeight = 180;

    static CentreColumnGeometry geometryFor(QSize size, const CentreColumnHeights& heights);

    // Takes over the parts.
    CentreColumn(RecordControl* record, StreamControl* stream, ConsoleButton* cut, ConsoleButton* fade, QWidget* meters,
                 QWidget* parent = nullptr);

    CentreColumnHeights heights() const;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    RecordControl* record_;
    StreamControl* stream_;
    ConsoleButton* cut_;
    ConsoleButton* fade_;
    QWidget* meters_;
};

} // namespace kalmo

#pragma once

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QWidget>

class QPropertyAnimation;
class QTimer;

namespace gui {

// The spinner of the loading pages: eight spokes that turn every 80 ms and grow in with a
// slight overshoot when started.
class Loading : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int ShowLoadingProg READ GetShowLoadingProg WRITE SetShowLoadingProg)
    Q_PROPERTY(int HideLoadingProg READ GetHideLoadingProg WRITE SetHideLoadingProg)

public:
    explicit Loading(QWidget* parent = nullptr);

    // Ignored while the grow-in runs, so repeated starts do not restart it.
    void Start();
    // Nothing is drawn afterwards.
    void Stop();
    void SetColor(const QColor& color);

    // Percentages: how far the spokes have grown in, and how far they have shrunk towards
    // their outer end.
    int GetShowLoadingProg() const { return m_showProg; }
    void SetShowLoadingProg(int progress);
    int GetHideLoadingProg() const { return m_hideProg; }
    void SetHideLoadingProg(int progress);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void UpdateGeometry();

    static constexpr int kSpokes = 8;
    static constexpr int kPenWidth = 2;
    static constexpr int kGrowInMs = 600;
    static constexpr int kTickMs = 80;

    QColor m_color = QColor(198, 47, 47);
    QRectF m_square;
    double m_innerRadius = 0.0;
    double m_outerRadius = 0.0;
    int m_step = 0;
    int m_showProg = 0;
    int m_hideProg = 0;
    QTimer* m_timer = nullptr;
    QPointer<QPropertyAnimation> m_growIn;
};

} // namespace gui

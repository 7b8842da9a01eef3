#pragma once
// A plain view drawn as a button: background colour or image, selectively rounded corners, a title
// with optional underline or strike-through, a normal and a pressed look. A release inside the
// button reports `clicked` to whoever connected to it (its target); nothing else does.
#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>

#include <optional>

namespace quorix {

class DWCustomBtn : public QWidget {
    Q_OBJECT
public:
    // Corner bits, by the corner as the user sees it.
    enum Corner : quint64 { TopLeft = 1, TopRight = 2, BottomLeft = 4, BottomRight = 8, AllCorners = ~quint64(0) };

    explicit DWCustomBtn(QWidget* parent = nullptr);

    // The background outline for a corner mask and radius (pure; `rect` in widget coordinates).
    static QPainterPath backgroundPath(const QRectF& rect, quint64 corners, double radius);

    bool mouseDown() const { return mouseDown_; }
    void setMouseDown(bool down);
    bool isHandCursor() const { return handCursor_; }
    void setIsHandCursor(bool hand) { handCursor_ = hand; }
    double radius() const { return radius_; }
    void setRadius(double radius);
    quint64 rectCorners() const { return corners_; }
    void setRectCorners(quint64 corners);
    int textAlignment() const { return alignment_; }
    void setTextAlignment(int alignment); // 0 left, 1 centred, other right
    int textUnderLineStyle() const { return underline_; }
    void setTextUnderLineStyle(int style); // 1/2 single/double underline, 3/4 single/double strike-through

    void setDefaultTitle(const QString& title);
    void setSelectedTitle(const QString& title);
    void setDefaultTitleColor(const QColor& color);
    void setSelectedTitleColor(const QColor& color);
    void setDefaultFont(const QFont& font);
    void setSelectedFont(const QFont& font);
    void setDefaultBackgroundImage(const QPixmap& image);
    void setSelectedBackgroundImage(const QPixmap& image);
    void setDefaultBackgroundColor(const QColor& color);
    void setSelectedBackgroundColor(const QColor& color);
    QString defaultTitle() const { return defaultTitle_.value_or(QString()); }

    // How many repaints the button has asked for (a setter given its current value asks for none).
    int redrawRequests() const { return redrawRequests_; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void clicked(quorix::DWCustomBtn* sender);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    template <class T>
    void store(T& field, const T& value);
    void requestRedraw();
    QString currentTitle() const;

    bool mouseDown_ = false;
    bool handCursor_ = false;
    double radius_ = 0;
    quint64 corners_ = 0;
    int alignment_ = 1;
    int underline_ = 0;
    std::optional<QString> defaultTitle_, selectedTitle_;
    std::optional<QColor> defaultTitleColor_, selectedTitleColor_;
    std::optional<QFont> defaultFont_, selectedFont_;
    std::optional<QPixmap> defaultImage_, selectedImage_;
    std::optional<QColor> defaultBackground_, selectedBackground_;
    int redrawRequests_ = 0;
};

} // namespace quorix

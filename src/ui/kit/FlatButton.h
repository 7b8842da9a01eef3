#pragma once
// A flat button drawn by the client itself: separate colours for its off and on states, animated
// colour changes, an image shown as a stencil in the image colour, and a title placed by the image
// position. A press toggles the state (and a momentary button returns it on release); presses are
// accepted only while the most recent enter or leave of any flat button was an enter.
#include <QColor>
#include <QPixmap>
#include <QPushButton>
#include <QRectF>
#include <QSizeF>
#include <QVariantAnimation>

#include <array>

namespace quorix {

class FlatButton : public QPushButton {
    Q_OBJECT
public:
    // The platform's image positions, by value.
    enum ImagePosition {
        NoImage = 0, ImageOnly = 1, ImageLeft = 2, ImageRight = 3, ImageBelow = 4,
        ImageAbove = 5, ImageOverlaps = 6, ImageLeading = 7, ImageTrailing = 8,
    };
    enum ColorRole { Border = 0, Background = 1, ImageTint = 2, Title = 3 };

    explicit FlatButton(QWidget* parent = nullptr);
    explicit FlatButton(const QString& title, QWidget* parent = nullptr);

    // Origins of the image and the title inside a W x H button (y grows downwards): pure placement.
    static QPointF imageOrigin(int position, QSizeF button, QSizeF image, QSizeF title, double spacing, bool hug);
    static QPointF titleOrigin(int position, QSizeF button, QSizeF image, QSizeF title, double spacing, bool hug);

    QString title() const { return text(); }
    void setTitle(const QString& title);
    void setImage(const QPixmap& image);
    QPixmap image() const { return image_; }
    void setImagePosition(int position);
    int imagePosition() const { return imagePosition_; }
    void setImageHugsTitle(bool hug);
    bool imageHugsTitle() const { return hug_; }

    int state() const { return state_; }
    void setState(int state);

    bool mouseDown() const { return mouseDown_; }
    bool momentary() const { return momentary_; }
    void setMomentary(bool momentary);
    double onAnimateDuration() const { return onDuration_; }
    void setOnAnimateDuration(double seconds) { onDuration_ = seconds; }
    double offAnimateDuration() const { return offDuration_; }
    void setOffAnimateDuration(double seconds) { offDuration_ = seconds; }
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width);
    double spacing() const { return spacing_; }
    void setSpacing(double spacing);

    void setNormalColor(ColorRole role, const QColor& color);
    void setHighlightColor(ColorRole role, const QColor& color);
    QColor normalColor(ColorRole role) const { return normal_[role]; }
    QColor highlightColor(ColorRole role) const { return highlight_[role]; }
    // The colour a role ends at (the model value) and the one drawn now (mid-animation differs).
    QColor targetColor(ColorRole role) const { return target_[role]; }
    QColor presentedColor(ColorRole role) const;
    bool isAnimating(ColorRole role) const;
    int animationsStarted() const { return animationsStarted_; }
    void removeAllAnimations();

    QRectF imageRect() const { return imageRect_; }
    QRectF titleRect() const { return titleRect_; }
    double alphaValue() const { return alpha_; }

    // The process-wide hover flag shared by every flat button.
    static bool hoverFlag();
    static void setHoverFlag(bool inside);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setup();
    void setupImageLayer();
    void setupTitleLayer();
    void animateColorWithState(int state);
    void animateRole(ColorRole role, const QColor& color, double seconds);
    void flipState();
    QSizeF titleSize() const;

    QPixmap image_;
    int imagePosition_ = NoImage;
    bool hug_ = false;
    int state_ = 0;
    bool mouseDown_ = false;
    bool momentary_ = true;
    double onDuration_ = 0.08;
    double offDuration_ = 0.12;
    double cornerRadius_ = 4.0;
    double borderWidth_ = 1.0;
    double spacing_ = 4.0;
    double alpha_ = 1.0;
    bool setUpShown_ = false;
    std::array<QColor, 4> normal_;
    std::array<QColor, 4> highlight_;
    std::array<QColor, 4> target_;
    std::array<QVariantAnimation*, 4> animations_{};
    int animationsStarted_ = 0;
    QRectF imageRect_;
    QRectF titleRect_;
};

} // namespace quorix

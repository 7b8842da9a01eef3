/*
 * Turns what the user does in an entry field into delegate calls picked by the field's identifier.
 * Each Qt event handler runs the base class first and then hands a Report to report(), which looks
 * up the identifier's row in kMessages and calls the member it holds. Typing takes another path:
 * the validator asks the formatter about an edit by comparing it with committed_, which
 * textChanged refreshes once the new text is in place.
 */
#include "ui/discovery/TextFieldExpand.h"

#include "base/Log.h"
#include "ui/kit/ViewIdentifier.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QValidator>

namespace quorix {

namespace {

// Runs the formatter's edit check against the text before the edit, and shows the value's letters
// upper-case. The inserted part is what lies between the common head and tail of the two texts.
class FormatterValidator : public QValidator {
public:
    FormatterValidator(std::shared_ptr<InputFormatter> formatter, const QString* before, QObject* parent)
        : QValidator(parent), formatter_(std::move(formatter)), before_(before)
    {
    }

    // Editing "AB" to "AcB" gives head 1 and tail 1, so one character was inserted and the
    // formatter is asked about the range 1 to 2. A pure deletion gives an empty range. Returning
    // Invalid makes the line edit take the user's edit back.
    State validate(QString& input, int& pos) const override
    {
        const QString& old = *before_;
        int head = 0;
        while (head < old.size() && head < input.size() && old[head] == input[head])
            ++head;
        // The tail may not run into the head, or repeated characters would count twice: "AA" to
        // "AAA" gives head 2, tail 0 and one inserted character at index 2.
        int tail = 0;
        while (tail < old.size() - head && tail < input.size() - head
               && old[old.size() - 1 - tail] == input[input.size() - 1 - tail])
            ++tail;
        const int inserted = int(input.size()) - head - tail;
        if (!formatter_->isPartialStringValid(input, head, head + inserted))
            return Invalid;
        // Has to follow the check, because the range indexes the text as typed, not the
        // formatter's value.
        input = formatter_->getObjectValue(input);
        (void)pos;
        return Acceptable;
    }

private:
    std::shared_ptr<InputFormatter> formatter_;
    // Borrowed: points at the field's committed_, so each validation sees its current content.
    const QString* before_;
};

// One identifier's row of delegate members. A null member means the field does not answer that
// report, which report() then logs as an error.
struct Messages {
    const char* identifier;
    void (TextFieldExpandOperator::*become)();
    void (TextFieldExpandOperator::*mouseDown)(const QMouseEvent&);
    void (TextFieldExpandOperator::*enterUp)(qint16);
    void (TextFieldExpandOperator::*resign)();
};

using Op = TextFieldExpandOperator;
const Messages kMessages[] = {
    {"showDeviceIpOrPinEdit", &Op::show_becomeFirstResponderOperator, &Op::show_TextFieldMouseDownOperator,
     &Op::show_EnterKeyIsUpOperator, &Op::show_resignFirstResponderOperator},
    {"searchDeviceIpOrPinEdit", &Op::search_becomeFirstResponderOperator, &Op::search_TextFieldMouseDownOperator,
     &Op::search_EnterKeyIsUpOperator, &Op::search_resignFirstResponderOperator},
    {"modifyDeviceNameEdit", nullptr, nullptr, &Op::modifyDeviceName_EnterKeyIsUpOperator, nullptr},
    {"enterIpNameEdit", nullptr, nullptr, &Op::enterPin_EnterKeyIsUpOperator, nullptr},
};

const Messages* messagesFor(const QString& identifier)
{
    for (const Messages& m : kMessages)
        if (identifier == QLatin1String(m.identifier))
            return &m;
    return nullptr;
}

} // namespace

TextFieldExpand::TextFieldExpand(QWidget* parent) : CustomTextFieldCell(parent)
{
    // The validator compares each edit with the text it replaces; the signal comes after validation.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { committed_ = text; });
}

void TextFieldExpand::setFormatter(std::shared_ptr<InputFormatter> formatter)
{
    formatter_ = std::move(formatter);
    // QLineEdit does not own its validator. Without the delete, the former one would stay a child
    // of the field, and keep its formatter alive, until the field itself goes.
    delete validator();
    setValidator(formatter_ ? new FormatterValidator(formatter_, &committed_, this) : nullptr);
}

QString TextFieldExpand::value() const
{
    return formatter_ ? formatter_->getObjectValue(text()) : text();
}

void TextFieldExpand::report(Report what, const QMouseEvent* event)
{
    // Indexed by the Report value, so the order must match the enum.
    static const char* const words[] = {"becomeFirstResponder", "mouseDown", "enterKeyUp", "resignFirstResponder"};
    const QString identifier = viewIdentifier(this);
    const Messages* m = messagesFor(identifier);
    const bool answered = m
        && ((what == Report::Become && m->become) || (what == Report::MouseDown && m->mouseDown)
            || (what == Report::EnterUp && m->enterUp) || (what == Report::Resign && m->resign));
    if (!answered) {
        // A field without an identifier may gain focus silently; its other reports are logged.
        if (!(what == Report::Become && identifier.isEmpty()))
            QX_LOGI("-- NSTextField {} with identifer error --", words[int(what)]);
        return;
    }
    QX_LOGI("-- {} {}", identifier, words[int(what)]);
    // Checked after the logging, so a known report leaves its trace even when no delegate is set.
    if (!delegate_)
        return;
    switch (what) {
    case Report::Become: (delegate_->*m->become)(); break;
    // This case dereferences event, so a MouseDown report must bring one; the others leave it
    // null.
    case Report::MouseDown: (delegate_->*m->mouseDown)(*event); break;
    case Report::EnterUp: (delegate_->*m->enterUp)(kReturnKeyCode); break;
    case Report::Resign: (delegate_->*m->resign)(); break;
    }
}

void TextFieldExpand::keyReleaseEvent(QKeyEvent* event)
{
    CustomTextFieldCell::keyReleaseEvent(event);
    // Qt tells the main Return key from the keypad's Enter; the delegate gets kReturnKeyCode for
    // both.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        report(Report::EnterUp);
}

void TextFieldExpand::focusInEvent(QFocusEvent* event)
{
    CustomTextFieldCell::focusInEvent(event);
    report(Report::Become);
}

void TextFieldExpand::focusOutEvent(QFocusEvent* event)
{
    CustomTextFieldCell::focusOutEvent(event);
    report(Report::Resign);
}

void TextFieldExpand::mousePressEvent(QMouseEvent* event)
{
    // The caret follows the click as usual; the click itself reaches the delegate a moment later,
    // after any focus report of the same press.
    CustomTextFieldCell::mousePressEvent(event);
    // Qt's event is valid only during this handler, so the delayed report needs its own copy,
    // freed together with the lambda.
    std::shared_ptr<QMouseEvent> copy(static_cast<QMouseEvent*>(event->clone()));
    QPointer<TextFieldExpand> self(this);
    QTimer::singleShot(kClickDelayMs, this, [self, copy] {
        if (self)
            self->report(Report::MouseDown, copy.get());
    });
}

} // namespace quorix

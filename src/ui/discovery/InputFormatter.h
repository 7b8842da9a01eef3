#pragma once
// The formatters of the entry fields: a maximum length, the characters that may be typed, and the
// value read back with its letters in upper case. PinOrIpFormatter serves the address and PIN
// entries (maximum 15, digits, ASCII letters and the dot); PinFormatter the password field
// (maximum 8, digits and ASCII letters).
#include <QString>

namespace quorix {

class InputFormatter {
public:
    virtual ~InputFormatter() = default;

    void setInputMaxLength(int length) { inputMaxLength_ = length; }
    int getInputMaxLength() const { return inputMaxLength_; }

    QString stringForObjectValue(const QString& value) const { return value; }
    // The value the owner reads: the text upper-cased. Never fails.
    QString getObjectValue(const QString& text) const { return text.toUpper(); }

    // Decides one edit. `proposed` is the whole new text, `selectionStart` where the selection
    // began before the edit and `caret` the proposed caret position: the inserted text is the part
    // of `proposed` from selectionStart, caret - selectionStart long. On refusal `error` (when
    // given) is set to the refusal's description.
    bool isPartialStringValid(const QString& proposed, int selectionStart, int caret, QString* error = nullptr) const;

    virtual QString allowedCharacters() const = 0;

private:
    int inputMaxLength_ = 0;
};

class PinOrIpFormatter : public InputFormatter {
public:
    QString allowedCharacters() const override;
};

class PinFormatter : public InputFormatter {
public:
    QString allowedCharacters() const override;
};

} // namespace quorix

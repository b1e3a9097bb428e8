/*
 * Three option pages (output, resize, effect), each holding a values_ record that mirrors its
 * widgets. ReadControls copies the widgets into values_, and RefreshControls copies values_ back.
 * Most handlers for a user's choice read first, adjust values_, then refresh, so the widgets and
 * values_ agree afterwards. The output page shows only the controls its chosen kind uses, looked
 * up in the output-kind table. The resize page fills width and height from a preset or a percent,
 * and the effect page turns the chosen quality item into a number.
 */
#include "app/option_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <limits>

#include "app/desktop.h"
#include "app/local_path.h"
#include "app/settings_rules.h"
#include "engine/output_kind.h"

namespace reelmill {

namespace {

// Every list gets its object name, screen-reader name and items in one place, so the pages differ
// only in what they pass.
QComboBox* NewList(QWidget* parent, const QString& name, const QString& accessibleName, const QStringList& items) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  box->setAccessibleName(accessibleName);
  box->addItems(items);
  return box;
}

// A number box whose arrows stay between `minimum` and `arrowMaximum`, while
// the edit, and what the program puts in it, keeps any whole number from
// `minimum` up: a GIF of 6000 pixels keeps its 6000.
class NumberBox final : public QSpinBox {
 public:
  // The range's top is the largest int, so QSpinBox does not clamp a typed or program-set value to
  // the arrows' limit: setValue(6000) with arrowMaximum 5000 keeps 6000.
  NumberBox(QWidget* parent, int minimum, int arrowMaximum) : QSpinBox(parent), arrowMaximum_(arrowMaximum) {
    setRange(minimum, std::numeric_limits<int>::max());
  }
  // As wide as the numbers the arrows reach, not as the largest one typed.
  QSize sizeHint() const override { return Narrowed(QSpinBox::sizeHint()); }
  QSize minimumSizeHint() const override { return Narrowed(QSpinBox::minimumSizeHint()); }
  // A step landing outside minimum..arrowMaximum is dropped whole, not clamped. Stepping 10 from
  // 4995 gives 5005 against 5000, so nothing moves. The sum is taken in long long so a value near
  // the int top cannot overflow.
  void stepBy(int steps) override {
    const long long wanted = static_cast<long long>(value()) + steps;
    if (wanted < minimum() || wanted > arrowMaximum_) return;
    QSpinBox::stepBy(steps);
  }

 protected:
  // Greys the down arrow at minimum and the up arrow from arrowMaximum on, matching the range
  // stepBy accepts.
  StepEnabled stepEnabled() const override {
    StepEnabled enabled = StepNone;
    if (value() > minimum()) enabled |= StepDownEnabled;
    if (value() < arrowMaximum_) enabled |= StepUpEnabled;
    return enabled;
  }

 private:
  // Swaps the width of the widest text the range allows (the int top, ten digits) for that of
  // arrowMaximum. A box reaching 5000 is sized for four digits.
  QSize Narrowed(QSize size) const {
    const QFontMetrics metrics = fontMetrics();
    size.setWidth(size.width() - metrics.horizontalAdvance(QString::number(maximum())) +
                  metrics.horizontalAdvance(QString::number(arrowMaximum_)));
    return size;
  }

  // The highest value the arrows reach; the range's own maximum stays the int top.
  int arrowMaximum_;
};

// Builds a NumberBox but hands it out as a plain QSpinBox, so callers see only value and setValue.
QSpinBox* NewNumber(QWidget* parent, const QString& name, const QString& accessibleName, int minimum,
                    int arrowMaximum) {
  auto* box = new NumberBox(parent, minimum, arrowMaximum);
  box->setObjectName(name);
  box->setAccessibleName(accessibleName);
  return box;
}

// The buddy ties a caption to its control; captions such as "pixels" or "FPS" are given none.
QLabel* NewLabel(QWidget* parent, const QString& text, QWidget* buddy = nullptr) {
  auto* label = new QLabel(text, parent);
  if (buddy) label->setBuddy(buddy);
  return label;
}

// Any container whose items have data() and size(), read as Latin-1 into a QStringList.
template <typename Strings>
QStringList ToList(const Strings& items) {
  QStringList list;
  for (const auto& item : items) list << QString::fromLatin1(item.data(), static_cast<qsizetype>(item.size()));
  return list;
}

}  // namespace

// ---- Output -----------------------------------------------------------------

OutputPage::OutputPage(Desktop& desktop, QWidget* parent) : QWidget(parent), desktop_(desktop) {
  setObjectName(QStringLiteral("outputPage"));
  // The kinds and the sequences' formats as the output-kind table lists them.
  QStringList captions, formats;
  // Several table rows can share a caption, so each caption is listed once, while every row with
  // an image format adds that format.
  for (const OutputKindRow& row : OutputKinds()) {
    const QString caption = QString::fromLatin1(row.caption.data(), static_cast<qsizetype>(row.caption.size()));
    if (!captions.contains(caption)) captions << caption;
    if (!row.imageFormat.empty())
      formats << QString::fromLatin1(row.imageFormat.data(), static_cast<qsizetype>(row.imageFormat.size()));
  }
  // The list shows captions only; ShowKindControls finds the kind from the caption together with
  // the image format.
  kind_ = NewList(this, QStringLiteral("outputKind"), QStringLiteral("Convert To:"), captions);
  format_ = NewList(this, QStringLiteral("imageFormat"), QStringLiteral("Image Format:"), formats);
  // The second item is AV1 in either container; the first the container's
  // own default, named as the kind is chosen.
  codec_ = NewList(this, QStringLiteral("videoCodec"), QStringLiteral("Codec:"),
                   {QStringLiteral("H.264"), QStringLiteral("AV1")});
  // A frame rate below 1 would make the writers divide by zero.
  rate_ = NewNumber(this, QStringLiteral("frameRate"), QStringLiteral("Frame Rate:"), 1, 100);
  folder_ = new QLineEdit(this);
  folder_->setObjectName(QStringLiteral("outputFolder"));
  folder_->setAccessibleName(QStringLiteral("Output Path:"));
  auto* browse = new QPushButton(QStringLiteral("Browse"), this);
  browse->setObjectName(QStringLiteral("browse"));
  showFolder_ = new QCheckBox(QStringLiteral("Show output directory when done."), this);
  showFolder_->setObjectName(QStringLiteral("showOutputFolder"));
  playWhenDone_ = new QCheckBox(QStringLiteral("Play the converted file when done."), this);
  playWhenDone_->setObjectName(QStringLiteral("playWhenDone"));
  formatLabel_ = NewLabel(this, QStringLiteral("Image Format:"), format_);
  codecLabel_ = NewLabel(this, QStringLiteral("Codec:"), codec_);
  rateLabel_ = NewLabel(this, QStringLiteral("Frame Rate:"), rate_);
  fpsLabel_ = NewLabel(this, QStringLiteral("FPS"));

  // The format, codec and rate controls are stacked in the same cells (0,2) and (0,3);
  // ShowKindControls hides those the kind does not use.
  auto* grid = new QGridLayout(this);
  grid->addWidget(NewLabel(this, QStringLiteral("Convert To:"), kind_), 0, 0);
  grid->addWidget(kind_, 0, 1);
  grid->addWidget(formatLabel_, 0, 2);
  grid->addWidget(format_, 0, 3);
  grid->addWidget(codecLabel_, 0, 2);
  grid->addWidget(codec_, 0, 3);
  grid->addWidget(rateLabel_, 0, 2);
  auto* rateRow = new QHBoxLayout;
  rateRow->addWidget(rate_);
  rateRow->addWidget(fpsLabel_);
  grid->addLayout(rateRow, 0, 3);
  grid->addWidget(NewLabel(this, QStringLiteral("Output Path:"), folder_), 1, 0);
  grid->addWidget(folder_, 1, 1, 1, 2);
  grid->addWidget(browse, 1, 3);
  grid->addWidget(showFolder_, 2, 0, 1, 4);
  grid->addWidget(playWhenDone_, 3, 0, 1, 4);
  grid->setColumnStretch(1, 1);

  // activated fires only on a user's choice, not when RefreshControls sets the current item, so a
  // refresh never re-enters these handlers.
  connect(kind_, &QComboBox::activated, this, &OutputPage::KindChosen);
  connect(format_, &QComboBox::activated, this, &OutputPage::FormatChosen);
  connect(codec_, &QComboBox::activated, this, &OutputPage::FormatChosen);
  connect(browse, &QPushButton::clicked, this, &OutputPage::Browse);
  // Shows the controls for the starting values_ before those values are written into the widgets.
  ShowKindControls();
  RefreshControls();
}

void OutputPage::ReadControls() {
  values_.outputFolder = folder_->text();
  values_.frameRate = rate_->value();
  values_.showOutputFolder = showFolder_->isChecked();
  values_.playWhenDone = playWhenDone_->isChecked();
  values_.outputKind = kind_->currentText();
  values_.imageFormat = format_->currentText();
  // Codec item 1 is AV1; item 0 is the kind's own codec, whatever its shown name.
  values_.av1 = codec_->currentIndex() == 1;
}

void OutputPage::RefreshControls() {
  folder_->setText(values_.outputFolder);
  rate_->setValue(values_.frameRate);
  showFolder_->setChecked(values_.showOutputFolder);
  playWhenDone_->setChecked(values_.playWhenDone);
  kind_->setCurrentText(values_.outputKind);
  format_->setCurrentText(values_.imageFormat);
  codec_->setCurrentIndex(values_.av1 ? 1 : 0);
}

// Reads first so values_ holds the new caption that ShowKindControls looks up. It refreshes last
// so the widgets it just shown carry the stored values.
void OutputPage::KindChosen() {
  ReadControls();
  ShowKindControls();
  RefreshControls();
}

void OutputPage::ShowKindControls() {
  // The rate applies to AVI and SWF only; the other kinds keep each frame's
  // own time.
  const auto kind = KindOfCaption(values_.outputKind.toStdString(), values_.imageFormat.toStdString());
  // A caption and format with no kind in the table count as Encoded, so the format and rate
  // controls are hidden, and the codec too, since there is no kind.
  const OutputFamily family = kind ? RowOf(*kind).family : OutputFamily::Encoded;
  const bool sequence = family == OutputFamily::Sequence;
  const bool recorded = family == OutputFamily::JpegMovie;
  for (QWidget* w : {static_cast<QWidget*>(formatLabel_), static_cast<QWidget*>(format_)}) w->setVisible(sequence);
  // Kinds that take a codec offer AV1 beside their own.
  const bool choice = kind && TakesCodec(*kind);
  if (choice) {
    // Only item 0 is renamed to the kind's first codec; the chosen index is left as it was.
    const std::string_view own = CodecsOf(*kind).front().label;
    codec_->setItemText(0, QString::fromLatin1(own.data(), static_cast<qsizetype>(own.size())));
  }
  for (QWidget* w : {static_cast<QWidget*>(codecLabel_), static_cast<QWidget*>(codec_)}) w->setVisible(choice);
  for (QWidget* w : {static_cast<QWidget*>(rateLabel_), static_cast<QWidget*>(rate_), static_cast<QWidget*>(fpsLabel_)})
    w->setVisible(recorded);
}

void OutputPage::FormatChosen() {
  ReadControls();
  RefreshControls();
}

void OutputPage::Browse() {
  // Cancelling empties the folder, as the folder chooser leaves no choice.
  const QString chosen = desktop_.AskFolder(QStringLiteral("Open"));
  // The chosen text becomes a local path with a trailing slash, then is decoded back to text for
  // values_ and the box alike.
  values_.outputFolder = chosen.isEmpty()
                             ? QString()
                             : QFile::decodeName(QByteArray::fromStdString(FolderWithSlash(PathFromText(chosen))));
  folder_->setText(values_.outputFolder);
}

// ---- Resize -----------------------------------------------------------------

ResizePage::ResizePage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("resizePage"));
  original_ = new QRadioButton(QStringLiteral("Original Size"), this);
  original_->setObjectName(QStringLiteral("originalSize"));
  custom_ = new QRadioButton(QStringLiteral("Custom Size"), this);
  custom_->setObjectName(QStringLiteral("customSize"));
  preset_ = NewList(this, QStringLiteral("preset"), QStringLiteral("Preset:"), ToList(kPresetItems));
  percent_ = NewList(this, QStringLiteral("percent"), QStringLiteral("Percent"), ToList(kPercentItems));
  // The percent list starts on its fifth item.
  percent_->setCurrentIndex(4);
  // Width and height accept 0 and any larger typed number; the arrows stop at 5000.
  width_ = NewNumber(this, QStringLiteral("width"), QStringLiteral("Width:"), 0, 5000);
  height_ = NewNumber(this, QStringLiteral("height"), QStringLiteral("Height:"), 0, 5000);

  auto* grid = new QGridLayout(this);
  grid->addWidget(original_, 0, 0);
  grid->addWidget(custom_, 1, 0);
  grid->addWidget(NewLabel(this, QStringLiteral("Preset:"), preset_), 0, 1);
  grid->addWidget(preset_, 0, 2);
  grid->addWidget(NewLabel(this, QStringLiteral("pixels")), 0, 3);
  grid->addWidget(NewLabel(this, QStringLiteral("Percent"), percent_), 1, 1);
  grid->addWidget(percent_, 1, 2);
  grid->addWidget(NewLabel(this, QStringLiteral("Width:"), width_), 2, 1);
  grid->addWidget(width_, 2, 2);
  grid->addWidget(NewLabel(this, QStringLiteral("Height:"), height_), 3, 1);
  grid->addWidget(height_, 3, 2);
  grid->setColumnStretch(4, 1);

  // clicked fires only for the user, so each radio button passes its mode number: 0 original, 1
  // custom.
  connect(original_, &QRadioButton::clicked, this, [this] { ModeChosen(0); });
  connect(custom_, &QRadioButton::clicked, this, [this] { ModeChosen(1); });
  connect(preset_, &QComboBox::activated, this, &ResizePage::PresetChosen);
  connect(percent_, &QComboBox::activated, this, &ResizePage::PercentChosen);
  // setChecked emits no clicked, so ModeChosen(0) is called here to disable the custom-size
  // controls at the start.
  original_->setChecked(true);
  ModeChosen(0);
}

void ResizePage::ReadControls() {
  // Mode 1 is custom size, 0 original, the same numbers ModeChosen receives.
  values_.sizeMode = custom_->isChecked() ? 1 : 0;
  values_.width = width_->value();
  values_.height = height_->value();
}

void ResizePage::RefreshControls() {
  (values_.sizeMode == 1 ? custom_ : original_)->setChecked(true);
  width_->setValue(values_.width);
  height_->setValue(values_.height);
}

// Only custom mode enables preset, percent, width and height. The widgets' values stay as they are
// in either mode.
void ResizePage::ModeChosen(int mode) {
  values_.sizeMode = mode;
  for (QWidget* w : {static_cast<QWidget*>(preset_), static_cast<QWidget*>(percent_), static_cast<QWidget*>(width_),
                     static_cast<QWidget*>(height_)})
    w->setEnabled(mode == 1);
}

void ResizePage::PresetChosen() {
  ReadControls();
  // An item PresetSize does not know leaves the width and height as read from the boxes.
  if (const auto size = PresetSize(preset_->currentText().toStdString())) {
    values_.width = size->first;
    values_.height = size->second;
  }
  RefreshControls();
}

void ResizePage::PercentChosen() {
  ReadControls();
  const std::string item = percent_->currentText().toStdString();
  // The percent is applied to the width and height currently in the boxes, each separately, so the
  // result depends on what was there before.
  values_.width = ApplyPercent(values_.width, item);
  values_.height = ApplyPercent(values_.height, item);
  RefreshControls();
}

// ---- Effect -----------------------------------------------------------------

EffectPage::EffectPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("effectPage"));
  // Quality items run from 100 down to 10 in steps of 10.
  quality_ = NewList(this, QStringLiteral("quality"), QStringLiteral("File Quality"),
                     {"100", "90", "80", "70", "60", "50", "40", "30", "20", "10"});
  auto* row = new QHBoxLayout(this);
  row->addWidget(NewLabel(this, QStringLiteral("File Quality"), quality_));
  row->addWidget(quality_);
  row->addWidget(NewLabel(this, QStringLiteral("%")));
  row->addStretch(1);
  connect(quality_, &QComboBox::activated, this, [this] {
    ReadControls();
    // Choosing "70" stores index 3 through ReadControls and quality 70 from the item's text.
    values_.quality = quality_->currentText().toInt();
    RefreshControls();
  });
}

// Only the index is read back; values_.quality changes only when the user picks an item.
void EffectPage::ReadControls() { values_.index = quality_->currentIndex(); }

void EffectPage::RefreshControls() { quality_->setCurrentIndex(values_.index); }

}  // namespace reelmill

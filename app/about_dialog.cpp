/*
 * Builds the About box: the window icon at the top left, beside a column holding the product name
 * in bold with its version, a word-wrapped one-sentence description and a home page link, with one
 * OK button below that accepts the dialog and no size grip.
 */
#include "app/about_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/link_label.h"
#include "app/product.h"

namespace reelmill {

AboutDialog::AboutDialog(Desktop& desktop, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("aboutDialog"));
  setWindowTitle(QStringLiteral("About ") + kProductName);
  auto* icon = new QLabel(this);
  // The picture is whatever windowIcon() returns for this dialog, drawn at 48 by 48 pixels and
  // kept at the top of its row by the alignment below.
  icon->setPixmap(windowIcon().pixmap(48, 48));
  auto* name = new QLabel(QStringLiteral("<b>%1</b> %2").arg(kProductName, kProductVersion), this);
  name->setObjectName(QStringLiteral("aboutName"));
  auto* blurb = new QLabel(
      QStringLiteral(
          "Converts animated GIF files to AVI, SWF, MP4, WebM, animated WebP, animated AVIF, smaller animated GIFs "
          "and image sequences."),
      this);
  blurb->setWordWrap(true);
  // A word-wrapped label may otherwise let the dialog shrink narrow and tall; 48 average
  // characters of the current font keeps the description's lines readable.
  blurb->setMinimumWidth(blurb->fontMetrics().averageCharWidth() * 48);
  auto* link = new LinkLabel(desktop, kHomePage, kHomePage, this);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* text = new QVBoxLayout;
  text->addWidget(name);
  text->addWidget(blurb);
  text->addWidget(link);
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addLayout(text);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(buttons);
  setSizeGripEnabled(false);
}

}  // namespace reelmill

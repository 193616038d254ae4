#include "side_screen.h"

#include "colour_button.h"
#include "forms.h"

#include <QLabel>
#include <QVBoxLayout>

SideScreen::SideScreen(const QString &caption, const QString &returnCaption, OnReturn onReturn,
                       QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(caption);
    setUpForm(this, bgrColour(0x404000));
    resize(360, 200);

    auto *note = new QLabel(tr("Esta pantalla estará disponible próximamente."), this);
    note->setAlignment(Qt::AlignCenter);
    note->setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 192); padding: 8px;"));
    auto *back = new ColourButton(returnCaption, this);
    back->setObjectName(QStringLiteral("cmdregresar"));
    back->setFaceColour(QColor(255, 255, 128));
    back->setMinimumHeight(33);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addWidget(back);

    connect(back, &QPushButton::clicked, this, [this, onReturn] {
        if (onReturn == OnReturn::ShowMainWindow)
            emit mainWindowWanted();
        hide();
    });
}

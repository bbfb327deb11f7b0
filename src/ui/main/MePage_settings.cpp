// The basic and notification settings: each change is written and saved at once.
#include "ui/main/MePage.h"

#include "core/Config.h"
#include "core/I18nManager.h"
#include "core/Theme.h"
#include "platform/NotificationSound.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>

using namespace Zorvanta;

namespace {

using Choices = QList<QPair<QString, QString>>; // text, value

// The item whose value is exactly the stored one, else the first; set before any handler is
// connected, so building the page writes nothing.
QComboBox *choiceBox(const char *name, const Choices &choices, const QString &stored, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    // The value travels as item data beside the translated text, so what is stored does not depend
    // on the interface language.
    for (const auto &[text, value] : choices)
        box->addItem(text, value);
    // For a stored value that is not offered, findData gives -1 and qMax makes it 0. The box then
    // shows the first item while the stored setting stays as it is until the user chooses.
    box->setCurrentIndex(qMax(0, box->findData(stored)));
    return box;
}

QCheckBox *switchBox(const char *name, const QString &text, bool on, QWidget *parent)
{
    auto *box = new QCheckBox(text, parent);
    box->setObjectName(QString::fromLatin1(name));
    // Set before the caller connects toggled, whose handlers save the configuration.
    box->setChecked(on);
    return box;
}

// Hands the value of each newly chosen item to the handler.
template <typename Handler>
void onChoice(QComboBox *box, QObject *context, Handler handler)
{
    // The signal comes only when the index really changes, so choosing the current item again
    // saves nothing. The connection ends with either the box or the context.
    QObject::connect(box, &QComboBox::currentIndexChanged, context,
                     [box, handler](int index) { handler(Config::instance(), box->itemData(index).toString()); });
}

} // namespace

// The order matters: each control first receives its stored value and only then its handler.
QWidget *MePage::basicSettings()
{
    auto *page = new QWidget;
    auto *form = new QFormLayout(page);
    Config *config = Config::instance();

    QComboBox *appearance = choiceBox("appearanceMode",
                                      {{tr("跟随系统"), QStringLiteral("system")},
                                       {tr("浅色"), QStringLiteral("light")},
                                       {tr("深色"), QStringLiteral("dark")}},
                                      config->getTheme(), page);
    QCheckBox *sound = switchBox("soundEnabled", tr("启用新消息提示音"), config->getSoundEnabled(), page);

    // "system" goes first because choiceBox falls back to the first item.
    Choices languages{{tr("跟随系统"), QStringLiteral("system")}};
    const QMap<QString, QString> supported = I18nManager::instance()->getSupportedLanguages();
    // The map runs from stored code to shown name, while Choices wants the text first, so the two
    // are swapped.
    for (auto it = supported.cbegin(); it != supported.cend(); ++it)
        languages.append({it.value(), it.key()});
    QComboBox *language = choiceBox("settingsLanguage", languages, config->getLanguage(), page);

    onChoice(appearance, this, [](Config *c, const QString &value) {
        c->setTheme(value);
        c->save();
        // Applied at once, after the choice has been saved.
        Theme::applyMode(value);
    });
    connect(sound, &QCheckBox::toggled, this, [](bool on) {
        Config::instance()->setSoundEnabled(on);
        Config::instance()->save();
    });
    // Takes effect at the next start.
    onChoice(language, this, [](Config *c, const QString &value) {
        c->setLanguage(value);
        c->save();
    });

    form->addRow(tr("外观"), appearance);
    form->addRow(tr("提示音"), sound);
    form->addRow(tr("语言"), language);
    auto *note = new QLabel(tr("语言设置保存后重启生效；外观切换即时生效。"), page);
    note->setWordWrap(true);
    form->addRow(note);
    return page;
}

QWidget *MePage::notificationSettings()
{
    auto *page = new QWidget;
    auto *form = new QFormLayout(page);
    Config *config = Config::instance();

    QCheckBox *banner = switchBox("notificationBanner", tr("显示新消息通知横幅"),
                                  config->getNotificationsEnabled(), page);
    Choices sounds{{tr("默认"), QStringLiteral("default")}};
    // These names serve as both label and stored value, so they are not translated; the default
    // entry has a translated label over a fixed value.
    for (const char *name : {"Tink", "Glass", "Submarine", "Hero", "Funk", "Pop", "Ping"})
        sounds.append({QString::fromLatin1(name), QString::fromLatin1(name)});
    QComboBox *sound = choiceBox("notificationSound", sounds, config->getNotificationSound(), page);

    connect(banner, &QCheckBox::toggled, this, [](bool on) {
        Config::instance()->setNotificationsEnabled(on);
        Config::instance()->save();
    });
    onChoice(sound, this, [](Config *c, const QString &value) {
        c->setNotificationSound(value);
        c->save();
        // Plays the new choice as a sample, whatever the banner switch says.
        Platform::playNotificationSound(value);
    });

    form->addRow(tr("横幅"), banner);
    form->addRow(tr("通知声音"), sound);
    auto *preview = new QPushButton(tr("试听"), page);
    // Reads the choice at the click. The button lets the current sound be heard again, since
    // choosing it again in the box sends no signal.
    connect(preview, &QPushButton::clicked, this,
            [sound] { Platform::playNotificationSound(sound->currentData().toString()); });
    form->addRow(preview);
    return page;
}

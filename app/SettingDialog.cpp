/*
 * Lets the user switch the browser's GPU acceleration and pick one of four frame rates, both kept
 * in the application's global configuration under the App group. The constructor loads the stored
 * values into the switch and the four rate buttons. OnOk writes both back, then accepts only when
 * either differs from what was stored before. Without a global configuration the form keeps its
 * designer state, and OK rejects without storing anything.
 */
#include "app/SettingDialog.h"

#include <QCoreApplication>
#include <QPushButton>

#include "framework/Application.h"
#include "framework/ConfigFile.h"
#include "ui_SettingDialog.h"

namespace {

const QString kGroup = QStringLiteral("App");
const QString kRate = QStringLiteral("VideoRate");
const QString kGpu = QStringLiteral("HardwareAcceleration");

// The frame rate each button stands for, in both directions.
constexpr int kRates[] = {15, 20, 25, 30};

// Null when the running application is no gui::Application; both the constructor and OnOk then
// leave the stored settings untouched.
gui::ConfigFile* GlobalConfig()
{
    auto* app = qobject_cast<gui::Application*>(QCoreApplication::instance());
    return app ? app->GetGlobalConfig() : nullptr;
}

} // namespace

SettingDialog::SettingDialog(QWidget* parent)
    : gui::BaseDialog(true, 0, parent, true), m_ui(std::make_unique<Ui::SettingDialog>())
{
    m_ui->setupUi(this);
    // The switch has no text of its own and the rates are bare numbers: a screen reader
    // needs the headings beside them.
    m_ui->gpu->setAccessibleName(m_ui->label_2->text());
    for (QPushButton* rate : {m_ui->rate1, m_ui->rate2, m_ui->rate3, m_ui->rate4}) {
        rate->setAccessibleName(m_ui->label_3->text() + QLatin1Char(' ') + rate->text());
    }
    connect(m_ui->cancel, &QPushButton::clicked, this, &QDialog::close);
    connect(m_ui->ok, &QPushButton::clicked, this, &SettingDialog::OnOk);

    const gui::ConfigFile* config = GlobalConfig();
    if (!config) {
        return;
    }
    m_ui->gpu->setChecked(config->Get(kGroup, kGpu).toBool());
    QPushButton* const buttons[] = {m_ui->rate1, m_ui->rate2, m_ui->rate3, m_ui->rate4};
    // A rate no button offers shows as 30, the last one.
    QPushButton* selected = m_ui->rate4;
    // A stored value matching none of kRates, for example 60, leaves rate4 selected.
    const int stored = config->Get(kGroup, kRate).toInt();
    for (int i = 0; i < 4; ++i) {
        if (kRates[i] == stored) {
            selected = buttons[i];
        }
    }
    selected->setChecked(true);
}

SettingDialog::~SettingDialog() = default;

void SettingDialog::OnOk()
{
    gui::ConfigFile* config = GlobalConfig();
    if (!config) {
        reject();
        return;
    }
    QPushButton* const buttons[] = {m_ui->rate1, m_ui->rate2, m_ui->rate3, m_ui->rate4};
    // The loop keeps the rate of the last checked button; rate stays 0 only when no button is
    // checked.
    int rate = 0;
    for (int i = 0; i < 4; ++i) {
        if (buttons[i]->isChecked()) {
            rate = kRates[i];
        }
    }
    const bool gpu = m_ui->gpu->isChecked();
    // Read before the Set calls below, so the comparison sees the old values.
    const int storedRate = config->Get(kGroup, kRate).toInt();
    const bool storedGpu = config->Get(kGroup, kGpu).toBool();

    config->Set(kGroup, kRate, rate);
    config->Set(kGroup, kGpu, gpu);
    if (rate != storedRate || gpu != storedGpu) {
        accept();
    } else {
        reject();
    }
}

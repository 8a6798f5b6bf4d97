// The window's named slots that only hand the work on to the class that does it. Production
// code connects the pages and the operations' parts directly.

#include "mainwindow/MainAppFrameWindow3.h"

#include "mainwindow/AudioSettingsPage.h"
#include "mainwindow/ConferencesPage.h"
#include "mainwindow/RecordingsPage.h"
#include "mainwindow/SettingsPages.h"
#include "mainwindow/UserAdministration.h"
#include "mainwindow/operations/ConferenceActions.h"
#include "mainwindow/operations/ConferenceCalling.h"
#include "mainwindow/operations/ConsoleOperations.h"
#include "mainwindow/operations/PrimaryConferencePolicy.h"
#include "mainwindow/operations/RecordingPlayer.h"
#include "mainwindow/operations/UserDirectoryRequests.h"
#include "models/ConferenceParticipantsModel.h"
#include "views/TelephoneNumberDlg.h"

// ---------------------------------------------------------------------------------------------
// Users pane (ConferencesPage)
// ---------------------------------------------------------------------------------------------

void MainAppFrameWindow3::toggleShowUnregistered()
{
    // The page pointer starts as nullptr and is used unchecked, as are the other pages,
    // telephoneDialog and operations in the slots below. A slot may therefore run only after the
    // window has built its pages and created its operations.
    conferencesPage->toggleShowUnregistered();
}

void MainAppFrameWindow3::FilterZoomButtonPressed()
{
    conferencesPage->openFilter();
}

void MainAppFrameWindow3::FilterCloseButtonPressed()
{
    conferencesPage->closeFilter();
}

// ---------------------------------------------------------------------------------------------
// Calling into conferences (ConferenceCalling)
// ---------------------------------------------------------------------------------------------

void MainAppFrameWindow3::StartConferenceButtonPressed()
{
    // Joins two parts: the actions part is asked what it shows at the moment of the press, and the
    // answer goes straight into recall(). Nothing is cached in the window, so a selection changed
    // just before the press counts. The answer is not checked here either, so recall() has to
    // handle the case of nothing being shown.
    operations->calling()->recall(operations->actions()->shownParticipants());
}

void MainAppFrameWindow3::TelephoneNumberrejected()
{
    // Handled on the window's own dialog, without the operations: a rejected number is wiped so
    // that the next opening does not start with it. No call is begun or ended here.
    telephoneDialog->clearNumber();
}

// Overload for several users at once. The set holds a URI or name once at most and has no defined
// order, so callers can't rely on who is called first. Because the name is overloaded, a connect
// by member pointer has to pick the signature, for instance with qOverload.
void MainAppFrameWindow3::callToConference(const QSet<QString> &users)
{
    operations->calling()->callUsers(users);
}

void MainAppFrameWindow3::callToConference(const QString &confName, const QString &uri, bool pstn)
{
    // The default for pstn stands in the declaration, so a call with two arguments arrives here
    // with false and that false is passed on explicitly. Conference and URI are both strings:
    // swapping them still compiles.
    operations->calling()->callToConference(confName, uri, pstn);
}

void MainAppFrameWindow3::doCallToConference(const QString &res, const QVariant &context)
{
    // The context travels with the reply and is handed on untouched. It is what ties an answer to
    // its request, as the window keeps no record of calls under way.
    operations->calling()->doCallToConference(res, context);
}

void MainAppFrameWindow3::saveCallJobId(const QString &res, const QVariant &context)
{
    // Takes the same parameters as doCallToConference() but is a separate step of the calling
    // part; connecting a reply to the wrong one of the two would compile without a warning.
    operations->calling()->saveCallJobId(res, context);
}

// ---------------------------------------------------------------------------------------------
// Conference selection and conference actions (ConferenceActions)
// ---------------------------------------------------------------------------------------------

void MainAppFrameWindow3::EditUsersListButtonPressed()
{
    // Despite the slot's name, the press leads to newConference(); no list is edited at this
    // point.
    operations->actions()->newConference();
}

void MainAppFrameWindow3::EndConferenceButtonPressed()
{
    operations->actions()->endConference();
}

void MainAppFrameWindow3::conferenceSelected(const QModelIndex &index)
{
    // The index is passed on within the call. A QModelIndex is good only until its model changes,
    // so it must not be stored here for later use.
    operations->actions()->conferenceSelected(index);
}

void MainAppFrameWindow3::conferenceDeselected(const QModelIndex &index)
{
    operations->actions()->conferenceDeselected(index);
}

// ConferenceActions follows the header of the model it shows itself (and its row's text).
void MainAppFrameWindow3::conferenceRenamed(Qt::Orientation orientation, int first, int last)
{
    // The parameters match QAbstractItemModel::headerDataChanged, which is why they stay although
    // the body does nothing; Q_UNUSED keeps the compiler from warning about them.
    Q_UNUSED(orientation)
    Q_UNUSED(first)
    Q_UNUSED(last)
}

void MainAppFrameWindow3::transferRequest(const QString &toConference, const QString &fromConference,
                                          const QString &memberId)
{
    // The destination comes first, then the conference being left: a move from A to B is
    // transferRequest(B, A, id). All three are strings, so a wrong order shows up only at run
    // time.
    operations->actions()->transferRequest(toConference, fromConference, memberId);
}

void MainAppFrameWindow3::transferResult(const QString &res, const QVariant &context)
{
    operations->actions()->transferResult(res, context);
}

// ---------------------------------------------------------------------------------------------
// Primary-conference policy (PrimaryConferencePolicy)
// ---------------------------------------------------------------------------------------------

void MainAppFrameWindow3::userEnteredConference(const QString &confName, const QString &uri)
{
    // Entering and leaving take the same two strings in the same order, conference before URI. The
    // policy part gets them as they came, with no test here of whose URI it is.
    operations->policy()->userEnteredConference(confName, uri);
}

void MainAppFrameWindow3::userLeftConference(const QString &confName, const QString &uri)
{
    operations->policy()->userLeftConference(confName, uri);
}

void MainAppFrameWindow3::dispatcherLeftConference()
{
    operations->policy()->dispatcherLeftConference();
}

void MainAppFrameWindow3::dispatcherCallError(const QString &confName, const QString &error)
{
    operations->policy()->dispatcherCallError(confName, error);
}

// ---------------------------------------------------------------------------------------------
// User administration (UserAdministration, UserDirectoryRequests)
// ---------------------------------------------------------------------------------------------

void MainAppFrameWindow3::EditUsersButtonPressed()
{
    // Dialog work goes to userAdministration, a member of the window, while the file replies
    // further down go to the directory part of the operations. A new slot has to choose its side
    // by that split.
    userAdministration->EditUsersButtonPressed();
}

void MainAppFrameWindow3::userInformation(const QString &uri)
{
    userAdministration->userInformation(uri);
}

void MainAppFrameWindow3::FileLoaded(const QString &qsFileText)
{
    // The reply brings the text but no file name, and the saved and deleted replies below bring
    // nothing at all. The receiver must know by itself which request is being answered, so replies
    // must reach it in a matching order.
    operations->directory()->FileLoaded(qsFileText);
}

void MainAppFrameWindow3::FileSaved()
{
    operations->directory()->FileSaved();
}

void MainAppFrameWindow3::FileDeleted()
{
    operations->directory()->FileDeleted();
}

void MainAppFrameWindow3::FileLoadSaveError(const QString &qsWarningMessage)
{
    operations->directory()->FileLoadSaveError(qsWarningMessage);
}

void MainAppFrameWindow3::SSHKeyChanged(const QString &qsUserToLoad, const QString &qsFileContent, bool bErase,
                                        int knownHostState, const QString &hostKeyHash)
{
    // All five values are handed over as one call, so the key's content, the erase flag and the
    // host key state can't get out of step. The state stays a plain int, with no meaning given to
    // it here.
    operations->directory()->SSHKeyChanged(qsUserToLoad, qsFileContent, bErase, knownHostState, hostKeyHash);
}

void MainAppFrameWindow3::UserInfoDlgFinished(int Result)
{
    // Cancelling is forwarded too: QDialog reports 0 for Rejected and 1 for Accepted, and both
    // reach the administration, which has to tell them apart.
    userAdministration->UserInfoDlgFinished(Result);
}

void MainAppFrameWindow3::UserEditDlgFinished(int Result)
{
    userAdministration->UserEditDlgFinished(Result);
}

void MainAppFrameWindow3::reportEslError(const QString &res, const QVariant &context)
{
    // Event Socket replies go to the directory part, not to userAdministration as the dialog
    // results do.
    operations->directory()->reportEslError(res, context);
}

// ---------------------------------------------------------------------------------------------
// Recordings page and playback (RecordingsPage, RecordingPlayer)
// ---------------------------------------------------------------------------------------------

void MainAppFrameWindow3::ApplyFilter()
{
    recordingsPage->ApplyFilter();
}

void MainAppFrameWindow3::ClearFilter()
{
    recordingsPage->ClearFilter();
}

void MainAppFrameWindow3::recordSelected(const QModelIndex &index)
{
    // Selection is the page's matter and playback the player's: this slot stops at the page and
    // does not itself tell the player of the new recording.
    recordingsPage->recordSelected(index);
}

void MainAppFrameWindow3::recordDeselected()
{
    recordingsPage->recordDeselected();
}

void MainAppFrameWindow3::recordFilterDone()
{
    recordingsPage->recordFilterDone();
}

void MainAppFrameWindow3::recordingTime(const QDateTime &start, const QDateTime &end, const QString &file)
{
    // Start comes before end; both are QDateTime, so the compiler does not notice a swap.
    operations->player()->recordingTime(start, end, file);
}

void MainAppFrameWindow3::PlayButtonPressed()
{
    // PlayPanel connects its button to this same player slot. Connecting the button here as well
    // would turn one press into two.
    operations->player()->PlayButtonPressed();
}

void MainAppFrameWindow3::StopButtonPressed()
{
    operations->player()->StopButtonPressed();
}

void MainAppFrameWindow3::recordSliderUpdate(qlonglong posMS)
{
    // The two overloads differ by the position alone: this one is told where playback is, the
    // other has to get it from the player's own state. Passing an int selects this one by
    // conversion.
    operations->player()->recordSliderUpdate(posMS);
}

void MainAppFrameWindow3::recordSliderUpdate()
{
    operations->player()->recordSliderUpdate();
}

void MainAppFrameWindow3::valueChangeForSlider(int value)
{
    // Gets a slider value, from 0 to RecordingPlayer::sliderRange in PlayPanel, and not a position
    // like the one in recordSliderUpdate(qlonglong).
    operations->player()->valueChangeForSlider(value);
}

void MainAppFrameWindow3::recordSliderReleased()
{
    operations->player()->recordSliderReleased();
}

void MainAppFrameWindow3::playFileResult(const QString &res, const QVariant &context)
{
    operations->player()->playFileResult(res, context);
}

void MainAppFrameWindow3::pausePlayResult(const QString &res, const QVariant &context)
{
    operations->player()->pausePlayResult(res, context);
}

void MainAppFrameWindow3::stopResult(const QString &res, const QVariant &context)
{
    // stopResult() and stopResult2() are different handlers in the player with equal signatures; a
    // reply must go to the one its request was made for.
    operations->player()->stopResult(res, context);
}

void MainAppFrameWindow3::stopResult2(const QString &res, const QVariant &context)
{
    operations->player()->stopResult2(res, context);
}

void MainAppFrameWindow3::fileSeekResult(const QString &res, const QVariant &context)
{
    operations->player()->fileSeekResult(res, context);
}

void MainAppFrameWindow3::conferenceEvent(const ESL2::Event &event)
{
    operations->player()->conferenceEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Settings pages and saving (SettingsPages)
// ---------------------------------------------------------------------------------------------

void MainAppFrameWindow3::ConnectionEditButtonPressed()
{
    // The sub-page is chosen by a named constant of SettingsPages, here and in the four slots
    // below, so reordering the sub-pages behind the names needs no change in the window.
    settingsPages->showSubPage(SettingsPages::ConnectionPage);
}

void MainAppFrameWindow3::ConferencesEditButtonPressed()
{
    settingsPages->showSubPage(SettingsPages::ConferencePage);
}

void MainAppFrameWindow3::AppearanceEditButtonPressed()
{
    settingsPages->showSubPage(SettingsPages::AppearancePage);
}

void MainAppFrameWindow3::AudioEditButtonPressed()
{
    settingsPages->showSubPage(SettingsPages::AudioPage);
}

void MainAppFrameWindow3::MiscalleousButtonPressed()
{
    // The slot's spelling is part of its signature: connects by string and
    // QMetaObject::invokeMethod find it under exactly this name.
    settingsPages->showSubPage(SettingsPages::MiscPage);
}

void MainAppFrameWindow3::configurationChanged()
{
    settingsPages->configurationChanged();
}

void MainAppFrameWindow3::MediaPortEdittextEdited(const QString &text)
{
    // The text is passed on as typed, without conversion to a number, so it can be empty or half
    // entered.
    settingsPages->MediaPortEdittextEdited(text);
}

void MainAppFrameWindow3::SaveSettingsPressed()
{
    settingsPages->save();
}

void MainAppFrameWindow3::CancelSettingsChangePressed()
{
    settingsPages->CancelSettingsChangePressed();
}

void MainAppFrameWindow3::absentUserDataChanged()
{
    settingsPages->absentUserDataChanged();
}

void MainAppFrameWindow3::absentApplyChecked()
{
    settingsPages->absentApplyChecked();
}

void MainAppFrameWindow3::userListReloaded()
{
    settingsPages->userListReloaded();
}

// ---------------------------------------------------------------------------------------------
// Audio settings page (AudioSettingsPage)
// ---------------------------------------------------------------------------------------------

void MainAppFrameWindow3::SoundInputVolumeSliderChanged(int value)
{
    // Slider values pass through unscaled in all three volume slots; any conversion to a level
    // belongs to the audio page.
    audioSettings->SoundInputVolumeSliderChanged(value);
}

void MainAppFrameWindow3::SoundOutputVolumeSliderChanged(int value)
{
    audioSettings->SoundOutputVolumeSliderChanged(value);
}

void MainAppFrameWindow3::SystemSoundVolumeSliderChanged(int value)
{
    audioSettings->SystemSoundVolumeSliderChanged(value);
}

void MainAppFrameWindow3::systemStartSoundTest()
{
    // The system test and the PJSIP test below have separate start and stop calls. The window does
    // not remember which one runs, so a stop must be sent to the same kind that was started.
    audioSettings->systemStartSoundTest();
}

void MainAppFrameWindow3::systemStopSoundTest()
{
    audioSettings->systemStopSoundTest();
}

void MainAppFrameWindow3::pjsipStartSoundTest()
{
    audioSettings->pjsipStartSoundTest();
}

void MainAppFrameWindow3::pjsipStopSoundTest()
{
    audioSettings->pjsipStopSoundTest();
}

/*
 * Holds the look of the whole program as one Qt style sheet in a string literal, so the returned
 * pointer stays valid until the process ends and is not to be freed. Plain type selectors give the
 * base look, and selectors with an object name or a state refine it. A type selector matches
 * subclasses too, and a class of the program's own is matched through its meta-object name, so
 * renaming such a class or an object name drops its rules without any error. Pictures come from
 * the resource prefix :/Data.
 */
#include "app/StyleSheet.h"

// Class names (DoubleLineButton, TelephoneNumberDlg, ErrorPanel, MultiListWidget) and
// object names ("head", "blueButton", ...) below are style hooks the widgets set.
const char *styleSheetText()
{
    // The more specific rule wins, and between equals the later one, so order matters. A checked
    // QToolButton under the mouse matches :checked, :hover and :checked:hover; two states outrank
    // one, which gives #329fdd. The object name in "#subtitle" likewise outranks "DoubleLineButton
    // QLabel:enabled". Some sizes belong together: the 22px scroll bar margins make room for the
    // 22px arrow buttons, and the slider handle's -8px margin lets it stand out 8px on both sides
    // of the 2px groove, 18px in all. Only CSS comments can be used inside the literal.
    return R"css(
QMessageBox { messagebox-text-interaction-flags: 5; }
QSplitter { background-color: white; }
QSplitter::handle { background-color: #E9E9E9; height: 1px; }
QTreeView { qproperty-indentation: 0; color:#000000; background-color:#ffffff; font-size: 15px; border: 1px solid #f2f2f2; }
QTreeView::item { height: 40px; }
QTreeView::item:hover { background-color: #f3f3f3; }
QListView { color:#000000; background-color:#ffffff; font-size: 15px; border: none; }
QListView::item { height: 40px; }
QListView::item:hover { selection-color:#000000; selection-background-color:#0000ff; background-color:#f3f3f3; }
QScrollBar:vertical { background-color: #F2F2F2; width: 16px; border: 1px solid #F2F2F2; border-left: none; border-right: none; margin: 22px 0px 22px 0px; }
QScrollBar:horizontal { background-color: #F2F2F2; height: 16px; border: 1px solid #F2F2F2; border-top: none; border-bottom: none; margin: 0px 22px 0px 22px; }
QScrollBar::handle:vertical { background-color: #C2C2C2; min-height: 20px; }
QScrollBar::handle:horizontal { background-color: #C2C2C2; min-width: 20px; }
QScrollBar::handle:hover { background-color: #A8A8A8; }
QScrollBar::add-line:vertical { background-color: #F2F2F2; height: 22px; subcontrol-position: bottom; subcontrol-origin: margin; }
QScrollBar::sub-line:vertical { background-color: #F2F2F2; height: 22px; subcontrol-position: top; subcontrol-origin: margin; }
QScrollBar::add-line:horizontal { background-color: #F2F2F2; width: 22px; subcontrol-position: left; subcontrol-origin: margin; }
QScrollBar::sub-line:horizontal { background-color: #F2F2F2; width: 22px; subcontrol-position: right; subcontrol-origin: margin; }
QScrollBar::up-arrow { image: url(:/Data/ArrowGroupOpen.png); width: 15px; height: 15px; }
QScrollBar::down-arrow { image: url(:/Data/ArrowGroupClose.png); width: 15px; height: 15px; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QPushButton {border:none;}
QPushButton:pressed {background-color: rgba(0, 0, 0, 50); }
QComboBox {border: 2px solid #DADADA; font-family: Segoe UI Regular; font-size: 15px; padding-left:10px; }
QComboBox::drop-down {image: url(:/Data/ArrowGroupClose.png); }
QComboBox:hover {background-color: #F3F3F3;}
QComboBox QAbstractItemView {border: 2px solid #DADADA;}
QToolTip { border: 1px solid black; color: black; background-color: white; }
QToolButton { border: none; background-color: #ffffff; padding: 0px; }
QToolButton:checked { background-color: #298FCC; }
QToolButton:hover { background-color: #f6f6f6; }
QToolButton:checked:hover { background-color: #329fdd; }
QLineEdit {border: 2px solid #DADADA; font-family: Segoe UI Regular; font-size: 15px;}
QSlider { border: none; height: 32px; }
QSlider::groove:horizontal { height: 2px; border: none; }
QSlider::handle:horizontal { background-color: white; border: 2px solid #298FCC; width: 12px; margin: -8px 0px; border-radius: 8px; }
QSlider::handle:horizontal:disabled { border: 2px solid #c0c0c0; }
QSlider::add-page:horizontal { background-color: #DADADA; }
QSlider::sub-page:horizontal { background-color: #298FCC; }
QDialog { background-color: white; }
QCheckBox, QLabel { font-size: 10pt; }
QLabel { border: none; color: black; }
QDateTimeEdit { border: 2px solid #E5E5E5; font-size: 14px; padding-left:10px; margin: 4px; }
QDateTimeEdit:hover { background-color:#F3F3F3; }
QDateTimeEdit::up-button { image: url(:/Data/spinUp.png); background-color: #eaeaea; subcontrol-origin: border; subcontrol-position: top right; width:16px; }
QDateTimeEdit::up-button:hover { background-color: white; }
QDateTimeEdit::up-button:pressed { background-color: #dadada; }
QDateTimeEdit::down-button { image: url(:/Data/spinDown.png); background-color: #eaeaea; subcontrol-origin: border; subcontrol-position: bottom right; width: 16px; }
QDateTimeEdit::down-button:hover { background-color: white; }
QDateTimeEdit::down-button:pressed { background-color: #dadada; }
QGroupBox { border: 1px solid gray; margin: 6px; margin-top: 1ex; font-size: 14px; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 12px; }
QPlainTextEdit { border: none; padding: 4px; background-color: white; }
QWidget#blueLabelWidget { background-color: #298FCC; }
QWidget#blueLabelWidget QLabel { font-size: 10pt; color: #ABCBE4; }
QPushButton#blueButton { border: none; font-size: 12pt; color: white; background-color: #298FCC; padding-top: 6px; padding-bottom: 6px; padding-left: 10px; padding-right: 10px; }
QPushButton#blueButton:hover { background-color: #329fdd; }
QPushButton#blueButton:disabled { background-color: #d0d0d0; }
QPushButton#grayButton { border: none; font-size: 12pt; color: black; background-color: #CCCCCC; padding-top: 6px; padding-bottom: 6px; padding-left: 10px; padding-right: 10px; }
QPushButton#grayButton:hover { background-color: #D5D5D5; }
QPushButton#grayButton:pressed { background-color: white; }
QPushButton#grayButton:disabled { color: #9E9E9E; background-color: #E5E5E5; }
QLabel#infoPanel { background-color:#298FCC; font-size: 10pt; color:#ffffff; border-top: 1px solid #b0b0b0; padding: 4px;}
QLabel#errorPanel { background-color:#E70000; font-size: 10pt; color:#ffffff; border-top: 1px solid #b0b0b0; padding: 4px;}
#head { min-height: 50px; background-color: white; border-bottom: 1px solid #DADADA; padding-left: 25px; font-size: 12pt; }
#head QLabel { padding-left: 25px; font-size: 12pt; }
QFrame#bottomPanel { min-height: 54px; background-color: white; border-top: 1px solid #DADADA; }
QLabel#gray { color: #9E9E9E; font-size: 10pt; padding: 12px 12px 0px 12px; }
QLabel#info { color: #000000; font-size: 12pt; padding: 0px 12px 12px 12px; }
QLabel#info:disabled { color: #dadada; }
QListView#recordParticipants { font-size: 12pt; border-bottom: 1px solid #dadada; padding: 12px; }
QListView#recordParticipants::item { height: 3ex; }
QListView#recordParticipants::item:disabled { color: #dadada; }
QLabel#StartEndLabel { color: #9E9E9E; font-size: 10pt; padding: 4px; }
QLabel#playPosLabel { color: #194FCC; font-size: 10pt; }
QLabel#playPosLabel:disabled { color: #a3a3a3; }
QWidget#playRecordPanel, QWidget#playRecordPanel * { background-color: white; }
QWidget#Preferences { background-color: white; }
QWidget#settingsSelector, QWidget#settingsSelector * { border-right: 1px solid #dadada; }
DoubleLineButton { min-height: 69px; border-bottom: 1px solid #eaeaea; }
DoubleLineButton > QLabel { color: black; font-size: 12pt; padding: 12px; padding-bottom: 0; }
DoubleLineButton > QLabel#subtitle { font-size: 10pt; font-style: italic; padding-top: 0; color: #9e9e9e; }
DoubleLineButton:hover { background-color: #f6f6f6; }
DoubleLineButton:checked { background-color: #298fcc; }
DoubleLineButton QLabel:enabled { color: white; }
QPushButton:checked QLabel#subtitle:enabled { color: #abcce6; }
QWidget#connectionPreferences QLineEdit, QWidget#conferencePreferences QLineEdit, QWidget#appearancePreferences QLineEdit { min-width: 300px; max-width: 300px; }
QWidget#connectionPreferences QComboBox, QWidget#conferencePreferences QComboBox, QWidget#appearancePreferences QComboBox { min-width: 290px; max-width: 290px; }
TelephoneNumberDlg { border: 1px solid #69BCEE; background-color: #F8F8F8; padding: 0px; }
TelephoneNumberDlg QWidget#header QPushButton { margin: 6px; }
TelephoneNumberDlg QWidget#header QPushButton:hover { background-color: #e3e3e3; }
TelephoneNumberDlg QWidget#header QLabel { padding: 8px; font-size: 12pt; font-weight: bold; }
TelephoneNumberDlg QWidget#editPanel QPushButton:hover { background-color: #e3e3e3; }
TelephoneNumberDlg QWidget#dialPad QPushButton { font-size: 12pt; font-weight: bold; border: 1px solid #aaaadd; border-radius: 3px; padding: 4px; background-color:#ededed; }
TelephoneNumberDlg QWidget#dialPad QPushButton:hover { background-color: #dedede; }
TelephoneNumberDlg QWidget#dialPad QPushButton:pressed { background-color: #999999; }
TelephoneNumberDlg QPushButton#blueButton { margin: 8px; }
QListWidget#dialedNumbersList { border: 1px solid #69BCEE; font-size: 12pt; }
ErrorPanel#errorPanel { padding:6px; border: none; color: #000000; background-color: #ff3030; font-size: 12pt; min-height: 40px;}
ErrorPanel#errorPanel:hover { background-color: #ef0000; }
MultiListWidget { width: 10em; }
MultiListWidget QListView { padding-top: 8px; }
MultiListWidget QListView::item { height: 26px; }
)css";
}

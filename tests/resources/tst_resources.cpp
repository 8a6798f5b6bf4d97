// The compiled-in images and sounds, and the application style sheet that names them.

#include <QComboBox>
#include <QDataStream>
#include <QDateTimeEdit>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QListView>
#include <QMovie>
#include <QPushButton>
#include <QRegularExpression>
#include <QResource>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "app/StyleSheet.h"

namespace {

// Global because a Qt message handler is a plain function and cannot carry state of its own.
QStringList g_messages;

// Keeps messages that mention "style" or "parse" in any letter case, such as Qt's "Could not parse
// application stylesheet". Other messages are dropped, not passed on, while this handler is
// installed.
void collectStyleSheetMessages(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (message.contains("style", Qt::CaseInsensitive) || message.contains("parse", Qt::CaseInsensitive))
        g_messages << message;
}

} // namespace

// Looks at the resources as the running program would, by their resource paths, so a file left out
// of the build, renamed or converted to another format shows up here.
class ResourcesTest : public QObject
{
    Q_OBJECT

private slots:
    void imagesExistWithTheirSize_data();
    void imagesExistWithTheirSize();
    void soundTestSampleIsRawAndUncompressed();
    void alarmIsEightBitMonoWav();
    void callAnimationIsAnimated();
    void styleSheetParsesAndItsImagesExist();
    void styleSheetKeepsTheRulesWidgetsRelyOn();
};

// Names are relative to :/Data/, which the test adds. The file name doubles as the row name, so a
// failure says which image it was. An image that is redrawn at another size needs its row moved to
// the matching group.
void ResourcesTest::imagesExistWithTheirSize_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    const QSize s24(24, 24), s32(32, 32);
    for (const char *n : {"ArrowGroupOpen.png", "ArrowGroupClose.png"})
        QTest::newRow(n) << n << QSize(15, 15);
    for (const char *n : {"spinUp.png", "spinDown.png"})
        QTest::newRow(n) << n << QSize(10, 10);
    for (const char *n : {"branch-closed.png", "branch-open.png"})
        QTest::newRow(n) << n << QSize(12, 12);
    for (const char *n : {"RedDot.png",
                          "RedDotForUser.png",
                          "VioletDot.png",
                          "VioletDotForUser.png",
                          "GreenDot.png",
                          "GreenDotForUser.png",
                          "BlueDot.png",
                          "BlueDotForUser.png",
                          "mic-small-active.png",
                          "mic-small.png",
                          "mic-small-disabled.png",
                          "DisconnectUser.png",
                          "recall.png",
                          "TelephoneCallSmall.png",
                          "units_phonecall_white.png",
                          "mute24.png",
                          "DisconnectFrom.png",
                          "adduser.png",
                          "EditUsersDialog.png",
                          "EndSelectedConference.png",
                          "StartSelectedConference.png",
                          "TelephoneCall.png",
                          "showUnregistered.png",
                          "hideUnregistered.png"})
        QTest::newRow(n) << n << s24;
    for (const char *n :
         {"menu_conferences.png", "menu_conferences_white.png", "menu_audiologs.png", "menu_audiologs_white.png",
          "menu_settings.png", "menu_settings_white.png", "menu_logs.png", "menu_logs_white.png", "menu_mic-10.png",
          "menu_mic-mute.png", "RecordPlay.png", "RecordStop.png", "RecordPause.png"})
        QTest::newRow(n) << n << s32;
    for (const char *n : {"CloseTelephoneNumber.png", "CloseFilter.png", "FilterZoom.png"})
        QTest::newRow(n) << n << QSize(16, 16);
    // Not square: 24 wide and 16 high.
    QTest::newRow("ClearTelephoneNumber.png") << "ClearTelephoneNumber.png" << QSize(24, 16);
    QTest::newRow("ketra logo.png") << "ketra logo.png" << QSize(96, 96);
    // An .ico file is decoded by Qt's ICO image plugin, so this row also needs that plugin to be
    // available.
    QTest::newRow("blue.ico") << "blue.ico" << s32;
}

void ResourcesTest::imagesExistWithTheirSize()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    const QImage image(":/Data/" + name);
    // A missing file and one that cannot be decoded both give a null image.
    QVERIFY2(!image.isNull(), qPrintable(name));
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
    // Something is drawn, and not everywhere.
    int opaque = 0;
    // Each comparison adds 0 or 1, so this counts the pixels whose alpha is above 128. For a 24 by
    // 24 icon the result must lie between 1 and 575 out of 576: an empty picture and a solid
    // square both fail.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            opaque += qAlpha(image.pixel(x, y)) > 128;
    QVERIFY(opaque > 0);
    QVERIFY(opaque < image.width() * image.height());
}

void ResourcesTest::soundTestSampleIsRawAndUncompressed()
{
    // Read in place under the short path the SIP agent uses.
    QResource sample(":Data/toy-mono.raw");
    QVERIFY(sample.isValid());
    // For a compressed resource, data() would point at the packed bytes. Without compression it
    // points straight at the samples and size() is their true length.
    QCOMPARE(sample.compressionAlgorithm(), QResource::NoCompression);
    // 44100 samples a second at two bytes each is 88200 bytes, so 5.4 seconds is 476280 bytes,
    // give or take 4410.
    const int bytesPerSecond = 44100 * 2;
    // An odd size would leave half a sample at the end.
    QVERIFY(sample.size() % 2 == 0);
    QVERIFY(qAbs(double(sample.size()) / bytesPerSecond - 5.4) < 0.05);
    // Headerless 16-bit PCM: not a RIFF file, and not silent.
    const QByteArray data(reinterpret_cast<const char *>(sample.data()), int(sample.size()));
    QVERIFY(!data.startsWith("RIFF"));
    QDataStream in(data);
    // QDataStream reads big-endian unless told otherwise. With the bytes swapped, a quiet sample
    // of 1 would read as 256 and the peak would mean nothing.
    in.setByteOrder(QDataStream::LittleEndian);
    qint16 peak = 0;
    while (!in.atEnd()) {
        qint16 value;
        in >> value;
        peak = qMax<qint16>(peak, qAbs(value));
    }
    // About a quarter of the 16-bit full scale of 32767, so faint noise does not pass as sound.
    QVERIFY(peak > 8000);
}

// Reads the header field by field in file order, then checks it. Sizes, byte rate and block
// alignment that are not compared below still have to be read to move the stream on to the next
// field.
void ResourcesTest::alarmIsEightBitMonoWav()
{
    QFile file(":/Data/alarm.wav");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QDataStream in(&file);
    in.setByteOrder(QDataStream::LittleEndian);
    char riff[4], wave[8], data[4];
    quint32 riffSize, fmtSize, sampleRate, byteRate, dataSize;
    quint16 format, channels, blockAlign, bits;
    // Tags are read raw because they are bare characters, without the length prefix that
    // QDataStream expects when streaming a char pointer.
    in.readRawData(riff, 4);
    in >> riffSize;
    // Eight bytes take the "WAVE" tag and the "fmt " tag that follows it in one go.
    in.readRawData(wave, 8);
    in >> fmtSize >> format >> channels >> sampleRate >> byteRate >> blockAlign >> bits;
    // Found here only if the format chunk has its plain 16-byte form. A longer one would shift the
    // tag and fail the comparison below.
    in.readRawData(data, 4);
    in >> dataSize;
    QCOMPARE(QByteArray(riff, 4), QByteArray("RIFF"));
    QCOMPARE(QByteArray(wave, 8), QByteArray("WAVEfmt "));
    // Format 1 is uncompressed PCM.
    QCOMPARE(format, quint16(1));
    QCOMPARE(channels, quint16(1));
    QCOMPARE(sampleRate, quint32(11025));
    QCOMPARE(bits, quint16(8));
    QCOMPARE(QByteArray(data, 4), QByteArray("data"));
    // The header is 44 bytes: 12 for RIFF and WAVE, 24 for the format chunk and 8 for the data tag
    // and size. The sum matches the file size only when no other chunk follows the samples.
    QCOMPARE(qint64(dataSize) + 44, file.size());
    // One byte per sample and one channel make the sample rate the byte rate too, so 2.4 seconds
    // is about 26460 bytes.
    QVERIFY(qAbs(dataSize / 11025.0 - 2.4) < 0.05);
}

void ResourcesTest::callAnimationIsAnimated()
{
    QMovie movie(":/Data/call-anim.gif");
    QVERIFY(movie.isValid());
    QCOMPARE(movie.frameCount(), 4);
    QImageReader reader(":/Data/call-anim.gif");
    QVERIFY(reader.supportsAnimation());
    // Qt reports -1 for an animation that repeats forever.
    QCOMPARE(reader.loopCount(), -1);
    QList<QImage> frames;
    // Each read() moves on to the next frame and returns false after the last, which ends the
    // loop.
    for (QImage frame; reader.read(&frame);)
        frames << frame;
    QCOMPARE(frames.size(), 4);
    for (const QImage &frame : frames)
        QCOMPARE(frame.size(), QSize(24, 24));
    // Rules out a file that repeats one still picture. The frames in between are not compared.
    QVERIFY(frames.first() != frames.last());
}

void ResourcesTest::styleSheetParsesAndItsImagesExist()
{
    const QString sheet = QString::fromUtf8(styleSheetText());
    // The group captures everything between the brackets as it stands, so a quoted path would keep
    // its quotes and fail the existence check.
    QRegularExpressionMatchIterator urls = QRegularExpression("url\\(([^)]*)\\)").globalMatch(sheet);
    int count = 0;
    for (; urls.hasNext(); ++count) {
        const QString path = urls.next().captured(1);
        QVERIFY2(QFile::exists(path), qPrintable(path));
    }
    // Counts each use, so an image named twice counts twice. It also stops the loop above from
    // passing because the pattern matched nothing. Adding or removing a url() in the sheet means
    // changing this number.
    QCOMPARE(count, 5);

    g_messages.clear();
    // Installed before the sheet is set, because that is when parse warnings are printed. The old
    // handler is kept so it can be put back.
    QtMessageHandler previous = qInstallMessageHandler(collectStyleSheetMessages);
    qApp->setStyleSheet(sheet);
    // One widget for several of the types the sheet has rules for. Showing them makes Qt resolve
    // and apply those rules, which can bring out warnings that parsing alone does not.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *blue = new QPushButton("blue");
    // The sheet's #blueButton selector matches on the object name, so it is set before the window
    // is shown.
    blue->setObjectName("blueButton");
    layout->addWidget(blue);
    layout->addWidget(new QComboBox);
    layout->addWidget(new QDateTimeEdit);
    layout->addWidget(new QListView);
    layout->addWidget(new QScrollBar);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The blue button's rule did apply.
    const QImage button = blue->grab().toImage();
    // The handler and the sheet are put back ahead of the two checks below, since a failed check
    // returns at once and would leave both in place for the next test.
    qInstallMessageHandler(previous);
    qApp->setStyleSheet(QString());
    QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join('\n')));
    // The pixel lies in the corner, clear of the centred label, so it shows the background colour.
    QCOMPARE(QColor(button.pixel(1, 1)), QColor("#298FCC"));
}

// Rules are compared as exact text, spaces included, so reformatting the sheet fails here even if
// it looks the same on screen. The order check at the end matters because both selectors pair one
// type with one id and so weigh the same: the later rule wins, giving the panel #ff3030 rather
// than #E70000.
void ResourcesTest::styleSheetKeepsTheRulesWidgetsRelyOn()
{
    const QString sheet = QString::fromUtf8(styleSheetText());
    // Long rules are split into adjacent literals that the compiler joins into one entry. A comma
    // marks the end of a rule, so losing one would merge two rules into text the sheet does not
    // contain.
    const QStringList rules = {
        "QPushButton {border:none;}",
        "QPushButton:pressed {background-color: rgba(0, 0, 0, 50); }",
        "QLineEdit {border: 2px solid #DADADA; font-family: Segoe UI Regular; font-size: 15px;}",
        "QComboBox {border: 2px solid #DADADA; font-family: Segoe UI Regular; font-size: 15px; padding-left:10px; }",
        "QComboBox::drop-down {image: url(:/Data/ArrowGroupClose.png); }",
        "QComboBox:hover {background-color: #F3F3F3;}",
        "QComboBox QAbstractItemView {border: 2px solid #DADADA;}",
        "QTreeView { qproperty-indentation: 0; color:#000000; background-color:#ffffff; font-size: 15px; border: 1px "
        "solid #f2f2f2; }",
        "QTreeView::item { height: 40px; }",
        "QListView { color:#000000; background-color:#ffffff; font-size: 15px; border: none; }",
        "QListView::item { height: 40px; }",
        "QListView::item:hover { selection-color:#000000; selection-background-color:#0000ff; "
        "background-color:#f3f3f3; }",
        "QLabel#errorPanel { background-color:#E70000; font-size: 10pt; color:#ffffff; border-top: 1px solid #b0b0b0; "
        "padding: 4px;}",
        "ErrorPanel#errorPanel { padding:6px; border: none; color: #000000; background-color: #ff3030; font-size: "
        "12pt; "
        "min-height: 40px;}",
        "ErrorPanel#errorPanel:hover { background-color: #ef0000; }",
        "DoubleLineButton { min-height: 69px; border-bottom: 1px solid #eaeaea; }",
        "DoubleLineButton > QLabel { color: black; font-size: 12pt; padding: 12px; padding-bottom: 0; }",
        "DoubleLineButton > QLabel#subtitle { font-size: 10pt; font-style: italic; padding-top: 0; color: #9e9e9e; }",
        "DoubleLineButton:hover { background-color: #f6f6f6; }",
        "DoubleLineButton:checked { background-color: #298fcc; }",
        "DoubleLineButton QLabel:enabled { color: white; }",
        "QPushButton:checked QLabel#subtitle:enabled { color: #abcce6; }",
        "QDateTimeEdit { border: 2px solid #E5E5E5; font-size: 14px; padding-left:10px; margin: 4px; }",
        "QDateTimeEdit:hover { background-color:#F3F3F3; }",
        "QDateTimeEdit::up-button { image: url(:/Data/spinUp.png); background-color: #eaeaea; subcontrol-origin: "
        "border; subcontrol-position: top right; width:16px; }",
        "QDateTimeEdit::up-button:hover { background-color: white; }",
        "QDateTimeEdit::up-button:pressed { background-color: #dadada; }",
        "QDateTimeEdit::down-button { image: url(:/Data/spinDown.png); background-color: #eaeaea; subcontrol-origin: "
        "border; subcontrol-position: bottom right; width: 16px; }",
        "QDateTimeEdit::down-button:hover { background-color: white; }",
        "QDateTimeEdit::down-button:pressed { background-color: #dadada; }",
        "TelephoneNumberDlg { border: 1px solid #69BCEE; background-color: #F8F8F8; padding: 0px; }",
        "TelephoneNumberDlg QWidget#header QPushButton { margin: 6px; }",
        "TelephoneNumberDlg QWidget#header QPushButton:hover { background-color: #e3e3e3; }",
        "TelephoneNumberDlg QWidget#header QLabel { padding: 8px; font-size: 12pt; font-weight: bold; }",
        "TelephoneNumberDlg QWidget#editPanel QPushButton:hover { background-color: #e3e3e3; }",
        "TelephoneNumberDlg QWidget#dialPad QPushButton { font-size: 12pt; font-weight: bold; border: 1px solid "
        "#aaaadd; border-radius: 3px; padding: 4px; background-color:#ededed; }",
        "TelephoneNumberDlg QWidget#dialPad QPushButton:hover { background-color: #dedede; }",
        "TelephoneNumberDlg QWidget#dialPad QPushButton:pressed { background-color: #999999; }",
        "TelephoneNumberDlg QPushButton#blueButton { margin: 8px; }",
        "QListWidget#dialedNumbersList { border: 1px solid #69BCEE; font-size: 12pt; }",
        "MultiListWidget { width: 10em; }",
        "MultiListWidget QListView { padding-top: 8px; }",
        "MultiListWidget QListView::item { height: 26px; }",
    };
    for (const QString &rule : rules)
        QVERIFY2(sheet.contains(rule), qPrintable(rule));
    // The panel's own rules come after the label rule they override.
    QVERIFY(sheet.indexOf("ErrorPanel#errorPanel {") > sheet.indexOf("QLabel#errorPanel {"));
}

// The style sheet test uses qApp and real widgets, so the generated main() has to create a full
// QApplication, which QTEST_MAIN does when the target is built with Qt Widgets.
QTEST_MAIN(ResourcesTest)
#include "tst_resources.moc"

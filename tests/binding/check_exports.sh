#!/usr/bin/env bash
# Checks the exported face of libveltramonic.so: nothing but the binding is exported, every
# module has its four registration exports, and the modules whose contents are complete
# export exactly their wrappers.
set -euo pipefail
lib=$1
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}')
fail=0

leaked=$(grep -v -E "^(CSharp_VeltramonicfSwigf|SWIGRegister)" <<<"$symbols" || true)
if [ -n "$leaked" ]; then
  echo "exported symbols outside the binding:"; echo "$leaked" | head -20; fail=1
fi

for m in Common Bluetooth Obex sms_model contacts_model Input AVStackBase; do
  for r in ExceptionCallbacks ExceptionArgumentCallbacks StringCallback WStringCallback; do
    grep -q -x "SWIGRegister${r}_$m" <<<"$symbols" || { echo "missing SWIGRegister${r}_$m"; fail=1; }
  done
done
registrations=$(grep -c "^SWIGRegister" <<<"$symbols" || true)
[ "$registrations" -eq 28 ] || { echo "expected 28 registration exports, found $registrations"; fail=1; }

# Modules whose every class has landed, with their wrapper counts.
declare -A complete=([common]=1584 [bluetooth]=97 [sms_model]=243 [contacts_model]=207
                     [avstack_base]=217)
# Module obex: OBEX time stamps, the MAP and phone-book sessions and their reconnecting forms.
complete[obex]=104
for module in "${!complete[@]}"; do
  count=$(grep -c "^CSharp_VeltramonicfSwigf${module}_" <<<"$symbols" || true)
  if [ "$count" -ne "${complete[$module]}" ]; then
    echo "module $module exports $count wrappers, expected ${complete[$module]}"; fail=1
  fi
done

for item in set_log_level get_log_level set_log_enable_private get_log_enable_private \
    set_disable_file_log set_log_folder set_log_directory set_log_header set_log_name_prefix \
    set_log_name_suffix get_log_directory get_log_name get_log_max_index tarnwell_log \
    tarnwell_log_fmt tarnwell_log_private tarnwell_log_private_fmt VLT_ERROR_BASE_get \
    GlobalCategory_get new_error_code__SWIG_0 new_error_code__SWIG_1 new_error_code__SWIG_2 \
    error_code_value error_code_message delete_error_code error_category_name \
    error_category_message error_category_SWIGUpcast SwigErrorCategory_SWIGUpcast \
    new_P2pLinkErrors P2pLinkErrors_getErrorCode delete_P2pLinkErrors; do
  grep -q -x "CSharp_VeltramonicfSwigfcommon_${item}___" <<<"$symbols" ||
    { echo "missing export common_$item"; fail=1; }
done

# Module input is not complete yet; the HID packer's exports (its director included) are.
for item in new_HIDEventsPacker__SWIG_0 new_HIDEventsPacker__SWIG_1 delete_HIDEventsPacker \
    HIDEventsPacker_start HIDEventsPacker_startSwigExplicitHIDEventsPacker HIDEventsPacker_stop \
    HIDEventsPacker_stopSwigExplicitHIDEventsPacker HIDEventsPacker_registerTarget \
    HIDEventsPacker_registerTargetSwigExplicitHIDEventsPacker HIDEventsPacker_onFrame \
    HIDEventsPacker_onFrameSwigExplicitHIDEventsPacker HIDEventsPacker_director_connect \
    HIDEventsPacker_SWIGSmartPtrUpcast; do
  grep -q -x "CSharp_VeltramonicfSwigfinput_${item}___" <<<"$symbols" ||
    { echo "missing export input_$item"; fail=1; }
done

# The input context, its composite, the window state, the remote mouse information, the SDP
# controller, the input families and the sample-buffer map (module input without the HID link).
for item in new_IInputContext delete_IInputContext IInputContext_director_connect \
    IInputContext_unlockSystemMouse__SWIG_0 IInputContext_unlockSystemMouse__SWIG_2 \
    IInputContext_DEFAULT_MOUSE_SPEED_get IInputContext_Point_x_get IInputContext_Rect_bottom_set \
    IInputContext_onKeyDown_get IInputContext_onTextComposed_get new_InputContextComposite \
    InputContextComposite_SWIGSmartPtrUpcast InputContextComposite_unlockSystemMouse__SWIG_1 \
    InputContextComposite_setMainInputContext IWindowState_getFocued IWindowState_director_connect \
    IRemoteMouseInfoProvider_start IRemoteMouseInfoProvider_onCursorMove_get \
    IBluetoothSDPController_addHIDDeviceRecord IBluetoothSDPController_director_connect \
    new_MouseEvent__SWIG_1 SignalPointerEvent_connect__SWIG_1 PointerEventImpl_director_connect \
    HIDDescriptorsMap_getKeys new_HIDDescriptorsMap__SWIG_1 IInputMediaBufferMouse_EventData_maxY_get \
    new_IInputMediaBufferKeyboard_EventData IInputMediaBufferTouch_EventData_id_set; do
  grep -q -x "CSharp_VeltramonicfSwigfinput_${item}___" <<<"$symbols" ||
    { echo "missing export input_$item"; fail=1; }
done

# Module obex is complete (104) once the phone-book session lands. Its OBEX time stamps, the MAP
# session (its director's 23 slots, SwigExplicit forms, signal getters) and the reconnecting MAP
# session are in. Of IBluetoothService's operations Sms redeclares only connect and disconnect.
obex_items="ObexTime_cleanupObexTimeString ObexTime_getNowDateTime ObexTime_obexTimeToPosixTime
    new_Sms delete_Sms Sms_director_connect Sms_SWIGSmartPtrUpcast Sms_init
    new_SmsReconnectable delete_SmsReconnectable SmsReconnectable_SWIGSmartPtrUpcast"
for op in connect disconnect setIos setLegacyMode getLegacyMode getSmsThroughAppDisabledFlag \
    setSmsThroughAppDisabledFlag sendMessage getConvoListThroughBt getConversationThroughBt getMsg \
    setMsgReadStatus deleteMsg getMapSupportedFeatures isIos dispatchOnIncomingMessage \
    dispatchOnOutgoingMessage dispatchOnNewOutgoingMessage dispatchOnSendStatusChanged \
    dispatchOnDeliveryStatusChanged processIncomingSystemMessage; do
  obex_items+=" Sms_$op Sms_${op}SwigExplicitSms"
done
for signal in onIncomingMessage onSendStatusChanged onMessageShift onDeliveryStatusChanged \
    onOutgoingMessage onOutgoingMessageFromPc onMessageDeleted onReadStatusChanged \
    onUnexpectedSystemMessage; do
  obex_items+=" Sms_${signal}_get"
done
for op in connect disconnect forceDisconnect dispatchOnDisconnected retryConnect; do
  obex_items+=" SmsReconnectable_$op"
done
for item in $obex_items; do
  grep -q -x "CSharp_VeltramonicfSwigfobex_${item}___" <<<"$symbols" ||
    { echo "missing export obex_$item"; fail=1; }
done
for item in Sms_forceDisconnect Sms_dispatchOnDisconnected; do
  ! grep -q -x "CSharp_VeltramonicfSwigfobex_${item}___" <<<"$symbols" ||
    { echo "unexpected export obex_$item"; fail=1; }
done

# The phone-book session: IPhoneBook (no director, no constructor), PhoneBook with its one
# constructor (the default one) and its own forceDisconnect, and the reconnecting form.
phone_book_items="delete_IPhoneBook IPhoneBook_SWIGSmartPtrUpcast new_PhoneBook delete_PhoneBook
    PhoneBook_SWIGSmartPtrUpcast PhoneBook_connect PhoneBook_disconnect PhoneBook_forceDisconnect
    PhoneBook_setIos new_PhoneBookReconnectable delete_PhoneBookReconnectable
    PhoneBookReconnectable_SWIGSmartPtrUpcast"
for op in ping setPrefetchHeadersEnabled getHeaders getMissedCallHistory getCombinedCallHistory \
    getContactByHandle getContactByNumber getContactByName cancelPendingActions getContacts; do
  phone_book_items+=" IPhoneBook_$op PhoneBook_$op"
done
for op in connect disconnect forceDisconnect dispatchOnDisconnected retryConnect; do
  phone_book_items+=" PhoneBookReconnectable_$op"
done
for item in $phone_book_items; do
  grep -q -x "CSharp_VeltramonicfSwigfobex_${item}___" <<<"$symbols" ||
    { echo "missing export obex_$item"; fail=1; }
done
for item in new_IPhoneBook IPhoneBook_director_connect PhoneBook_director_connect \
    new_PhoneBook__SWIG_0 new_PhoneBook__SWIG_1 PhoneBook_dispatchOnDisconnected; do
  ! grep -q -x "CSharp_VeltramonicfSwigfobex_${item}___" <<<"$symbols" ||
    { echo "unexpected export obex_$item"; fail=1; }
done

[ "$fail" -eq 0 ] && echo "exports: OK"
exit "$fail"
